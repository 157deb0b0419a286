/*
 * Runs the brush-set dock. BrushesListModel lists the sets and BrushesModel the stored brushes of
 * one set. Choosing a set in CBrushesListCombo calls CBrushSetCtrl::set_current_set, which points
 * the view's model at that set. The panel's buttons add, overwrite or delete stored brushes and
 * save the set after each change. Names come from ask_name, which calls a prompt installed through
 * set_brush_name_prompt or else runs a modal dialog.
 */
#include "ui/brush_set_ctrl.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "framework/application.h"
#include "paint/app_services.h"
#include "base/ui_text.h"

namespace {

// Fixed pixel layout: the chooser row at the top, the button row at y 25 and the list from y 47
// down.
constexpr int chooser_height = 20;
constexpr int button_row_y = 25;
constexpr int list_top = 47;
constexpr int plus_width = 20;

brush_name_prompt_fn& name_prompt()
{
    // Function-local static, empty until a prompt is installed.
    static brush_name_prompt_fn prompt;
    return prompt;
}

bool ask_name(brush_name_kind kind, QString& name)
{
    // An installed prompt handles both kinds, and no dialog is shown.
    if (name_prompt())
        return name_prompt()(kind, name);
    if (kind == brush_name_kind::set) {
        NewBrushSetDialog d;
        if (d.exec() != QDialog::Accepted)
            return false;
        name = d.name();
    } else {
        NewBrushesItemDialog d;
        if (d.exec() != QDialog::Accepted)
            return false;
        name = d.name();
    }
    return true;
}

void error_box(const QString& text) { zk::message_box(text, ui_text("error", "エラー")); }

// Saves the set; a failure keeps the set in memory and says so.
void save_or_report(const c_brushes* set)
{
    // A null set is ignored; a failed save changes nothing in memory.
    if (set && !set->save())
        error_box(ui_text("brush set save error", "ブラシセットを保存できませんでした。"));
}

QVariant name_data(const QString& name, int role)
{
    // Only the display and edit roles yield the name.
    return role == Qt::DisplayRole || role == Qt::EditRole ? QVariant(name) : QVariant();
}

} // namespace

// Passing an empty function restores the dialogs, because ask_name tests whether the prompt is
// empty.
void set_brush_name_prompt(brush_name_prompt_fn prompt) { name_prompt() = std::move(prompt); }

// ---------------------------------------------------------------- models

int BrushesListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || !m_sets ? 0 : int(m_sets->sets.size());
}

QVariant BrushesListModel::data(const QModelIndex& index, int role) const
{
    const c_brushes* set = set_at(index.row());
    return set ? name_data(set->name, role) : QVariant();
}

c_brushes* BrushesListModel::set_at(int index) const
{
    if (!m_sets || index < 0 || index >= int(m_sets->sets.size()))
        return nullptr;
    return m_sets->sets[size_t(index)].get();
}

void BrushesListModel::reset()
{
    // A reset with no state change tells attached views that the list was edited directly.
    beginResetModel();
    endResetModel();
}

int BrushesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || !m_set ? 0 : int(m_set->items.size());
}

QVariant BrushesModel::data(const QModelIndex& index, int role) const
{
    const c_brushes_item* item = item_at(index.row());
    return item ? name_data(item->name, role) : QVariant();
}

void BrushesModel::set_brushes(c_brushes* set)
{
    beginResetModel();
    // The pointer changes inside the reset, so views never read the old rows against the new set.
    m_set = set;
    endResetModel();
}

c_brushes_item* BrushesModel::item_at(int row) const
{
    if (!m_set || row < 0 || row >= int(m_set->items.size()))
        return nullptr;
    return m_set->items[size_t(row)].get();
}

bool BrushesModel::remove_item(int row)
{
    // An invalid row returns false without resetting the model.
    if (!item_at(row))
        return false;
    beginResetModel();
    // Erasing the owning element deletes the item.
    m_set->items.erase(m_set->items.begin() + row);
    endResetModel();
    return true;
}

void BrushesModel::reset()
{
    beginResetModel();
    endResetModel();
}

// ---------------------------------------------------------------- view

CBrushesView::CBrushesView()
{
    setModel(&m_model);
    connect(this, &QListView::clicked, this, &CBrushesView::item_clicked);
}

void CBrushesView::set_brushes(c_brushes* set)
{
    m_set = set;
    m_model.set_brushes(set);
}

void CBrushesView::item_clicked(const QModelIndex& index)
{
    if (!m_set)
        return;
    // Clicking an item applies its stored parameters to the application's brush.
    if (const c_brushes_item* item = m_model.item_at(index.row()))
        app_apply_brush_param(item->param);
}

// ---------------------------------------------------------------- set chooser

CBrushesListCombo::CBrushesListCombo(CBrushSetCtrl* owner, c_brushes_list* sets)
    : m_combo(new QComboBox(this)), m_new(new QPushButton(QStringLiteral("+"), this)), m_sets(sets), m_model(sets),
      m_owner(owner)
{
    resize(100, chooser_height);
    // Connected before the model is set, so selecting the first set during construction already
    // reaches set_current_set. That call needs the owner's view and buttons, which CBrushSetCtrl
    // creates before the chooser.
    connect(m_combo, &QComboBox::currentIndexChanged, this, &CBrushesListCombo::combo_changed);
    connect(m_new, &QPushButton::clicked, this, &CBrushesListCombo::new_btn_clicked);
    m_combo->setModel(&m_model);
    if (m_model.rowCount() > 0)
        m_combo->setCurrentIndex(0);
}

void CBrushesListCombo::on_resized()
{
    const int w = width(), h = height();
    // The combo box leaves room for the plus button and a 2-pixel gap: with w 200, the combo box
    // is 178 wide and the button sits at x 180 with width 20.
    m_combo->setGeometry(0, 0, w - plus_width - 2, h);
    m_new->setGeometry(w - plus_width, 0, plus_width, h);
}

void CBrushesListCombo::combo_changed(int index)
{
    // An index of -1 yields a null set, which disables the panel's "new" button.
    if (m_owner)
        m_owner->set_current_set(m_model.set_at(index));
}

void CBrushesListCombo::new_btn_clicked()
{
    if (!m_sets)
        return;
    QString name;
    if (!ask_name(brush_name_kind::set, name))
        return;
    const QString name_error = ui_text("name error", "ファイルを作れませんでした。別の名前を指定してください。");
    // The name becomes a file name: one component inside the brush-set folder.
    auto set = std::make_unique<c_brushes>(name);
    const QString path = set->file_path();
    // An empty path makes the name rejected before anything touches the disk.
    if (path.isEmpty()) {
        error_box(name_error);
        return;
    }
    // The name is taken if a file already exists at the path or if any set has the same name;
    // either case stops the creation, so nothing is replaced.
    bool taken = QFileInfo::exists(path);
    for (const auto& s : m_sets->sets)
        taken = taken || s->name == name;
    if (taken) {
        error_box(ui_text("brush set already exists", "すでに同じ名前のブラシセットが存在します。"));
        return;
    }
    // The folder is created first; on failure the unique_ptr destroys the unsaved set when the
    // function returns.
    if (!QDir().mkpath(app_brush_set_dir()) || !set->save()) {
        error_box(name_error);
        return;
    }
    // Ownership passes to the list only after the set file is saved; the raw pointer is kept to
    // select the new set.
    c_brushes* added = set.release();
    m_sets->add(added);
    // A failed list save is reported, but the set stays in the list in memory.
    if (!m_sets->save_list())
        error_box(ui_text("brush set list save error", "ブラシセットの一覧を保存できませんでした。"));
    m_model.reset();
    // The last row is selected, and the new set is then passed to the owner directly.
    m_combo->setCurrentIndex(m_model.rowCount() - 1);
    if (m_owner)
        m_owner->set_current_set(added);
}

// ---------------------------------------------------------------- panel

CBrushSetCtrl::CBrushSetCtrl(c_brushes_list* sets)
{
    resize(200, 200);
    m_new = new QPushButton(ui_text("new", "新規"), this);
    m_del = new QPushButton(ui_text("del", "削除"), this);
    m_update = new QPushButton(ui_text("update", "更新"), this);
    // "New" waits for a set and the other two buttons wait for a current row.
    for (QPushButton* b : {m_new, m_del, m_update})
        b->setEnabled(false);
    connect(m_new, &QPushButton::clicked, this, &CBrushSetCtrl::new_brush);
    connect(m_del, &QPushButton::clicked, this, &CBrushSetCtrl::del_brush);
    connect(m_update, &QPushButton::clicked, this, &CBrushSetCtrl::update_brush);
    m_view = new CBrushesView;
    m_view->setParent(this);
    m_chooser = new CBrushesListCombo(this, sets);
    m_chooser->setParent(this);
    on_resized();
}

void CBrushSetCtrl::on_resized()
{
    const int w = width(), h = height();
    m_chooser->setGeometry(0, 0, w, chooser_height);
    // With w 200, bw is 63 and the buttons sit at x 0, 65 and 130.
    const int bw = w / 3 - 3;
    m_new->setGeometry(0, button_row_y, bw, chooser_height);
    m_del->setGeometry(bw + 2, button_row_y, bw, chooser_height);
    m_update->setGeometry(2 * bw + 4, button_row_y, bw, chooser_height);
    // Clamped so a panel shorter than 47 pixels gives the list a height of 0, not a negative one.
    m_view->setGeometry(0, list_top, w, std::max(0, h - list_top));
}

void CBrushSetCtrl::set_current_set(c_brushes* set)
{
    m_view->set_brushes(set);
    // Only "new" depends on the set; "update" and "del" are left as they are.
    m_new->setEnabled(set != nullptr);
    m_set = set;
}

void CBrushSetCtrl::on_timer()
{
    // Buttons are only enabled here, never disabled; their handlers check the current row
    // themselves.
    if (current_row() >= 0) {
        m_update->setEnabled(true);
        m_del->setEnabled(true);
    }
}

int CBrushSetCtrl::current_row() const
{
    const QItemSelectionModel* sel = m_view->selectionModel();
    // No selection model or no valid current index gives -1.
    return sel && sel->currentIndex().isValid() ? sel->currentIndex().row() : -1;
}

void CBrushSetCtrl::new_brush()
{
    if (!m_set)
        return;
    QString name;
    if (!ask_name(brush_name_kind::item, name))
        return;
    // The dialog ran its own event loop: the set and the brush are looked at again.
    const c_brush_param* brush = app_current_brush();
    if (!m_set || !brush)
        return;
    auto item = std::make_unique<c_brushes_item>();
    item->name = name;
    // Stores a copy of the whole brush in use.
    item->param = *brush;
    m_set->items.push_back(std::move(item));
    save_or_report(m_set);
    // Resetting after the save makes the view show the new row.
    m_view->brushes_model().reset();
}

void CBrushSetCtrl::update_brush()
{
    c_brushes_item* item = m_view->brushes_model().item_at(current_row());
    const c_brush_param* brush = app_current_brush();
    // A row of -1 gives a null item, so nothing is written.
    if (!item || !brush)
        return;
    // Copies the brush's members into the stored parameters; the item's name is kept.
    brush_param_copy_members(item->param, *brush);
    save_or_report(m_set);
}

void CBrushSetCtrl::del_brush()
{
    // No current row, or a row outside the set, returns before any save.
    if (!m_view->brushes_model().remove_item(current_row()))
        return;
    save_or_report(m_set);
}

// ---------------------------------------------------------------- dialogs

CBrushNameDialog::CBrushNameDialog(const QString& title)
{
    setWindowTitle(title);
    m_edit = edit(QStringLiteral("name"));
    set_layout(item(
        vbox({item::from_widget(static_cast<QWidget*>(label(ui_text("name", "名前")))), item::from_widget(m_edit),
              stretch(10), hbox({stretch(10), item::from_widget(ok_button()), item::from_widget(cancel_button())})})));
}

// The text is returned as typed, without trimming.
QString CBrushNameDialog::name() const { return m_edit->text(); }

NewBrushSetDialog::NewBrushSetDialog() : CBrushNameDialog(ui_text("new brush set", "新規ブラシセット")) {}

NewBrushesItemDialog::NewBrushesItemDialog() : CBrushNameDialog(ui_text("new brush", "新規ブラシ")) {}
