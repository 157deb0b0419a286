#pragma once
// The brush-set dock: choose a set, apply one of its brushes by clicking it,
// store the brush in use in the set, overwrite or delete a stored brush, make a
// new empty set. The sets belong to the application model's brush-set list;
// this panel is the only place that changes them while the program runs.
//
// What must hold:
// - every change of a set's content saves that set at once, atomically; a save
//   that fails shows the "error" box (the set in memory stays as it is);
// - a new set's name is one path component (the set's file stays in the
//   brush-set folder); an existing file or a set of that name is never
//   replaced; the new set's file and the list file are written at once;
// - without a set, a current item or a brush in use the buttons do nothing.
// The name dialogs run through a replaceable prompt, so tests never block.
#include <QAbstractListModel>
#include <QListView>
#include <functional>

#include "app/app_ui.h"
#include "paint/brush_set.h"
#include "widgets/layout.h"
#include "widgets/widget.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class CBrushSetCtrl;

// The sets of the list, by name.
class BrushesListModel : public QAbstractListModel {
public:
    explicit BrushesListModel(c_brushes_list* sets) : m_sets(sets) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // None outside the list.
    c_brushes* set_at(int index) const;
    void reset();

private:
    c_brushes_list* m_sets;
};

// The stored brushes of one set, by name.
class BrushesModel : public QAbstractListModel {
public:
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void set_brushes(c_brushes* set);
    c_brushes* brushes() const { return m_set; }
    // None without a set or outside it.
    c_brushes_item* item_at(int row) const;
    // Takes the item out of the set and deletes it; false when there was none.
    bool remove_item(int row);
    void reset();

private:
    c_brushes* m_set = nullptr;
};

class CBrushesView : public QListView, public c_brush_set_ui {
    Q_OBJECT
public:
    CBrushesView();
    void set_brushes(c_brushes* set);
    BrushesModel& brushes_model() { return m_model; }

public slots:
    void item_clicked(const QModelIndex& index);

private:
    c_brushes* m_set = nullptr;
    BrushesModel m_model;
};

class CBrushesListCombo : public CWidget, public c_brush_set_ui {
    Q_OBJECT
public:
    CBrushesListCombo(CBrushSetCtrl* owner, c_brushes_list* sets);
    void on_resized() override;
    QComboBox* combo() const { return m_combo; }
    QPushButton* new_button() const { return m_new; }
    BrushesListModel& sets_model() { return m_model; }

public slots:
    void combo_changed(int index);
    void new_btn_clicked();

private:
    QComboBox* m_combo;
    QPushButton* m_new;
    c_brushes_list* m_sets;
    BrushesListModel m_model;
    CBrushSetCtrl* m_owner;
};

class CBrushSetCtrl : public CWidget, public c_timer_ui {
    Q_OBJECT
public:
    explicit CBrushSetCtrl(c_brushes_list* sets);

    void set_current_set(c_brushes* set);
    c_brushes* current_set() const { return m_set; }
    void on_timer() override;
    void on_resized() override;

    CBrushesView* view() const { return m_view; }
    CBrushesListCombo* chooser() const { return m_chooser; }
    QPushButton* new_button() const { return m_new; }
    QPushButton* update_button() const { return m_update; }
    QPushButton* del_button() const { return m_del; }

public slots:
    void new_brush();
    void update_brush();
    void del_brush();

private:
    int current_row() const;

    CBrushesView* m_view = nullptr;
    CBrushesListCombo* m_chooser = nullptr;
    QPushButton* m_new = nullptr;
    QPushButton* m_update = nullptr;
    QPushButton* m_del = nullptr;
    c_brushes* m_set = nullptr;
};

// The two name dialogs: a label, the name edit, OK and Cancel.
class CBrushNameDialog : public CLayoutDialog {
    Q_OBJECT
public:
    explicit CBrushNameDialog(const QString& title);
    QString name() const;

private:
    QLineEdit* m_edit;
};

class NewBrushSetDialog : public CBrushNameDialog {
    Q_OBJECT
public:
    NewBrushSetDialog();
};

class NewBrushesItemDialog : public CBrushNameDialog {
    Q_OBJECT
public:
    NewBrushesItemDialog();
};

// Asks for a name: true with the name when the user accepted. The default runs
// the modal dialog of the kind; an empty function restores it.
enum class brush_name_kind { set, item };
using brush_name_prompt_fn = std::function<bool(brush_name_kind kind, QString& name)>;
void set_brush_name_prompt(brush_name_prompt_fn prompt);
