#pragma once
// The layout kit: CLayout is a building aid mixed into the three bases of panels
// (CLayoutWidget), main windows (CLayoutWindow) and dialogs (CLayoutDialog). It
// builds box layouts from short lists of items, makes labels, line edits, named
// push buttons and splitters, and routes every named button's click to the
// owner's on_button(name).
//
// Widgets made here have no parent; they belong to Qt's parent-child ownership as
// soon as they are placed in a layout. The builders keep raw pointers only.
#include <QDialog>
#include <QMainWindow>
#include <QMap>
#include <QPushButton>
#include <QSize>
#include <QString>
#include <vector>

#include "widgets/widget.h"

class QBoxLayout;
class QDockWidget;
class QLabel;
class QLayout;
class QLineEdit;
class QSplitter;
class QVBoxLayout;

// A push button that carries a name fixed at construction; on_button hears the name.
class QLWButton : public QPushButton {
    Q_OBJECT
public:
    QLWButton(const QString& caption, const QString& name);
    const QString& name() const { return m_name; }

private:
    QString m_name;
};

// The layout kit keeps its buttons at most 40 pixels wide; a button whose
// caption is longer is widened to show it whole.
void fit_caption(QPushButton* button);

class CLayout {
public:
    using QLWButton = ::QLWButton;

    // The value the box builders take: a layout, a widget, and/or a stretch.
    struct item {
        QLayout* layout = nullptr;
        QWidget* widget = nullptr;
        bool stretch = false;
        int factor = 0;

        item() = default;
        explicit item(QLayout* l) : layout(l) {}
        static item from_widget(QWidget* w)
        {
            item it;
            it.widget = w;
            return it;
        }
        static item empty_item() { return item(); }
        item set_stretch(int f)
        {
            factor = f;
            return *this;
        }
    };
    using items = std::vector<item>;

    static constexpr int box_spacing = 4;

    static void add_item(QBoxLayout* box, const item& it);
    item hbox(const items& list);
    QVBoxLayout* vbox(const items& list);
    static item stretch(int factor);
    QLabel* label(const QString& text);
    QLineEdit* edit(const QString& name);
    QSplitter* splitter(const item& a, const item& b);
    void add_to_splitter(QSplitter* s, const item& it);
    // A plain parentless widget carrying the layout.
    static QWidget* layout_widget(QLayout* layout);

    // The line edit made under a name, or none.
    QLineEdit* edit_named(const QString& name) const { return m_edits.value(name, nullptr); }

protected:
    // Shared by the panel and dialog bases: install an item as the widget's layout.
    void install_layout(QWidget* target, const item& it);
    // A named button whose click reaches the receiver's slot.
    QLWButton* make_button(const QString& caption, const QString& name, QObject* receiver, const char* slot);

    QSize m_button_min{30, 20};
    QSize m_button_max{40, 20};

private:
    QMap<QString, QLineEdit*> m_edits;
};

class CLayoutWidget : public CWidget, public CLayout {
    Q_OBJECT
public:
    CLayoutWidget();

    virtual void on_button(const QString& name);

    void set_layout(const item& it) { install_layout(this, it); }
    // A named button; an empty name takes the caption as the name.
    QLWButton* button(const QString& caption, const QString& name = QString());

public slots:
    void btn_clicked();
    void action_triggerd();
};

class CLayoutWindow : public QMainWindow, public CLayout {
    Q_OBJECT
public:
    CLayoutWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    virtual void on_button(const QString& name);

    QLWButton* button(const QString& caption, const QString& name = QString());
    // Restricts the dock to the left and right dock areas.
    static void allow_left_right(QDockWidget* dock);

public slots:
    void btn_clicked();
    void action_triggerd();
};

class CLayoutDialog : public QDialog, public CLayout {
    Q_OBJECT
public:
    CLayoutDialog();

    void set_layout(const item& it) { install_layout(this, it); }
    QPushButton* ok_button();
    QPushButton* cancel_button();
};
