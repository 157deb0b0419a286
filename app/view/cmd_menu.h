#pragma once
// Command menus and command buttons: Qt objects that carry nothing but a
// command id (as the action's data) and ask the command manager for everything
// else. A command menu sets every entry's check and enabled state from the
// manager when it opens and enables every entry again when it closes, so that
// the entries' shortcuts are never held back by a state computed earlier; the
// manager still refuses a disabled command that arrives by shortcut.
#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPixmap>
#include <QPushButton>

#include <initializer_list>

#include "app/app_ui.h"
#include "base/ptrvector.h"

class ZelkMenu : public QObject {
    Q_OBJECT
public:
    ZelkMenu() = default;

    // Keeps the menu (not owned) and follows its opening and closing.
    void set_menu(QMenu* m);
    // A command action (text, data, checkable, shortcuts from the command
    // manager) with this object as its Qt parent.
    QAction* new_cmd_action(int id);
    // new_cmd_action, added to the menu.
    void add_cmd(int id);
    void add_separator();
    // Stands for a separator in a list of command ids (no command has id 0).
    static constexpr int separator = 0;
    // add_cmd for each id of the list, add_separator for each separator.
    void add_cmds(std::initializer_list<int> ids);

    zk::ptrvector<QAction> actions; // not owning: the actions are Qt children
    QMenu* menu = nullptr;

public slots:
    // Runs the command of the sending action.
    void exec_zk_cmd();
    void menu_show();
    void menu_hide();
};

// Makes a command action with the given Qt parent: text, data, checkable and
// shortcuts from the command manager; the caller connects it.
QAction* make_cmd_action(int id, QObject* parent, bool checkable);
// Runs the command whose id an action carries as data; other senders are ignored.
// An exception the command throws is traced and goes no further.
void exec_action_cmd(QObject* sender);

// A tool-bar button for a command: icon and tooltip from the command, enabled
// state refreshed at every 1000 ms tick.
class CCmdButton : public QPushButton, public c_timer_ui {
    Q_OBJECT
public:
    explicit CCmdButton(int id);

    void on_timer2() override;

    int cmd_id = 0;

public slots:
    void clicked_();
};

// "undo.png" and "redo.png" for undo and redo; empty for every other id.
QString cmd_icon_name(int id);
// The icon under "icon/cmd/" beside the program; null when there is none.
QPixmap cmd_icon(int id);
