/*
 * Implements the layout kit's builders and its three owner bases. Box builders pass each item
 * through add_item, and splitter and install_layout wrap layouts in widgets where Qt needs a
 * widget. Buttons made by make_button carry a name, and each base's btn_clicked or action_triggerd
 * reads the name from the sender and hands it to the virtual on_button inside guard_event. Line
 * edits are recorded by name so edit_named can find them later.
 */
#include "widgets/layout.h"

#include <QAction>
#include <QBoxLayout>
#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>

// The name also becomes the object name; make_button then replaces this 20x20 minimum with the
// kit's own button limits.
QLWButton::QLWButton(const QString& caption, const QString& name) : QPushButton(caption, nullptr), m_name(name)
{
    setObjectName(name);
    setMinimumSize(20, 20);
}

// One item may carry a layout, a widget and a stretch at once; each part that is present is added
// in that order with the same factor, which for a stretch item is the stretch amount.
void CLayout::add_item(QBoxLayout* box, const item& it)
{
    if (it.layout)
        box->addLayout(it.layout, it.factor);
    if (it.widget)
        box->addWidget(it.widget, it.factor, Qt::Alignment());
    if (it.stretch)
        box->addStretch(it.factor);
}

// Returned as an item so it nests directly in another box list; vbox returns the bare layout
// instead.
CLayout::item CLayout::hbox(const items& list)
{
    auto* box = new QHBoxLayout;
    box->setSpacing(box_spacing);
    for (const item& it : list)
        add_item(box, it);
    return item(box);
}

QVBoxLayout* CLayout::vbox(const items& list)
{
    auto* box = new QVBoxLayout;
    box->setSpacing(box_spacing);
    for (const item& it : list)
        add_item(box, it);
    return box;
}

CLayout::item CLayout::stretch(int factor)
{
    item it;
    it.stretch = true;
    it.factor = factor;
    return it;
}

QLabel* CLayout::label(const QString& text) { return new QLabel(text); }

QLineEdit* CLayout::edit(const QString& name)
{
    auto* e = new QLineEdit;
    // QMap::insert replaces an earlier edit of the same name, so edit_named finds only the latest
    // one.
    m_edits.insert(name, e);
    return e;
}

QSplitter* CLayout::splitter(const item& a, const item& b)
{
    auto* s = new QSplitter;
    add_to_splitter(s, a);
    add_to_splitter(s, b);
    return s;
}

void CLayout::add_to_splitter(QSplitter* s, const item& it)
{
    if (it.widget)
        s->addWidget(it.widget);
    // A splitter takes only widgets, so a layout item is wrapped in a parentless carrier widget.
    if (it.layout)
        s->addWidget(layout_widget(it.layout));
}

QWidget* CLayout::layout_widget(QLayout* layout)
{
    auto* w = new QWidget;
    w->setLayout(layout);
    return w;
}

void CLayout::install_layout(QWidget* target, const item& it)
{
    // A lone widget is wrapped in a one-item hbox, so the target always gets a layout with the
    // kit's spacing.
    if (it.layout)
        target->setLayout(it.layout);
    else if (it.widget)
        target->setLayout(hbox({item::from_widget(it.widget)}).layout);
}

QLWButton* CLayout::make_button(const QString& caption, const QString& name, QObject* receiver, const char* slot)
{
    // An empty name falls back to the caption, so button("Save") reports "Save" to on_button.
    auto* b = new QLWButton(caption, name.isEmpty() ? caption : name);
    b->setMinimumSize(m_button_min);
    b->setMaximumSize(m_button_max);
    QObject::connect(b, SIGNAL(clicked()), receiver, slot);
    return b;
}

void fit_caption(QPushButton* button)
{
    // Lifts the 40-pixel cap: the minimum width becomes the size hint's, the maximum width is
    // unbounded, and the maximum height only grows to fit the hint.
    const QSize hint = button->sizeHint();
    button->setMinimumWidth(hint.width());
    button->setMaximumSize(QWIDGETSIZE_MAX, qMax(hint.height(), button->maximumHeight()));
}

CLayoutWidget::CLayoutWidget() = default;

void CLayoutWidget::on_button(const QString&) {}

QLWButton* CLayoutWidget::button(const QString& caption, const QString& name)
{
    return make_button(caption, name, this, SLOT(btn_clicked()));
}

void CLayoutWidget::btn_clicked()
{
    // Only QLWButton senders are answered; a click from any other sender is ignored.
    if (auto* b = qobject_cast<QLWButton*>(sender()))
        guard_event([&] { on_button(b->name()); });
}

// Actions that carry a name in their object name reach on_button like buttons.
void CLayoutWidget::action_triggerd()
{
    if (auto* a = qobject_cast<QAction*>(sender()))
        guard_event([&] { on_button(a->objectName()); });
}

CLayoutWindow::CLayoutWindow(QWidget* parent, Qt::WindowFlags flags) : QMainWindow(parent, flags)
{
    setDockOptions(QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks | QMainWindow::VerticalTabs);
}

void CLayoutWindow::on_button(const QString&) {}

QLWButton* CLayoutWindow::button(const QString& caption, const QString& name)
{
    return make_button(caption, name, this, SLOT(btn_clicked()));
}

void CLayoutWindow::allow_left_right(QDockWidget* dock)
{
    if (dock)
        dock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
}

void CLayoutWindow::btn_clicked()
{
    if (auto* b = qobject_cast<QLWButton*>(sender()))
        guard_event([&] { on_button(b->name()); });
}

// Actions that carry a name in their object name reach on_button like buttons.
void CLayoutWindow::action_triggerd()
{
    if (auto* a = qobject_cast<QAction*>(sender()))
        guard_event([&] { on_button(a->objectName()); });
}

CLayoutDialog::CLayoutDialog() : QDialog(nullptr, Qt::WindowFlags()) {}

QPushButton* CLayoutDialog::ok_button()
{
    auto* b = new QPushButton(tr("&Ok"));
    connect(b, &QPushButton::clicked, this, &QDialog::accept);
    return b;
}

QPushButton* CLayoutDialog::cancel_button()
{
    auto* b = new QPushButton(tr("&Cancel"));
    connect(b, &QPushButton::clicked, this, &QDialog::reject);
    return b;
}
