/*
 * Builds Qt actions and buttons that carry only a command id and ask the command manager for text,
 * shortcuts, icons and state. A ZelkMenu makes its actions as its own Qt children and keeps them
 * in actions. It refreshes their check and enabled state from the manager each time the menu is
 * about to show, and enables them all again when it hides. Triggering an action runs its id
 * through exec_action_cmd, which traces a failing command instead of letting it into Qt's event
 * loop. A CCmdButton does the same for one command, with its enabled state polled by a timer.
 */
#include "app/view/cmd_menu.h"

#include <QFile>
#include <QIcon>

#include "app/cmd_mgr.h"
#include "framework/slot_guard.h"
#include "platform/app_dir.h"
#include "platform/small_image.h"

QAction* make_cmd_action(int id, QObject* parent, bool checkable)
{
    auto* a = new QAction(cmd_menu_text(id), parent);
    // The id stored as data is all the slots read back to know which command to run.
    a->setData(id);
    a->setCheckable(checkable);
    QList<QKeySequence> keys;
    cmd_shortcuts(keys, id);
    a->setShortcuts(keys);
    return a;
}

void exec_action_cmd(QObject* sender)
{
    // Called from the windows' slots: a failing command is traced, never let
    // out into Qt's event loop.
    if (const auto* a = qobject_cast<QAction*>(sender))
        run_guarded("command", [a] { exec_cmd(a->data().toInt()); });
}

void ZelkMenu::set_menu(QMenu* m)
{
    menu = m;
    // set_menu has to be called before the menu opens, or its entries get no state refresh.
    connect(m, &QMenu::aboutToShow, this, &ZelkMenu::menu_show);
    connect(m, &QMenu::aboutToHide, this, &ZelkMenu::menu_hide);
}

QAction* ZelkMenu::new_cmd_action(int id)
{
    QAction* a = make_cmd_action(id, this, cmd_is_checkable(id));
    connect(a, &QAction::triggered, this, &ZelkMenu::exec_zk_cmd);
    // Actions are kept here so menu_show and menu_hide reach every entry, including ones made
    // without add_cmd.
    actions.push_back(a);
    return a;
}

void ZelkMenu::add_cmd(int id)
{
    QAction* a = new_cmd_action(id);
    // Without a menu the action is still made and kept, just not shown.
    if (menu)
        menu->addAction(a);
}

void ZelkMenu::add_separator()
{
    if (menu)
        menu->addSeparator();
}

void ZelkMenu::add_cmds(std::initializer_list<int> ids)
{
    for (int id : ids) {
        if (id == separator)
            add_separator();
        else
            add_cmd(id);
    }
}

void ZelkMenu::exec_zk_cmd() { exec_action_cmd(sender()); }

void ZelkMenu::menu_show()
{
    for (QAction* a : actions) {
        const int id = a->data().toInt();
        a->setChecked(cmd_is_checked(id));
        a->setEnabled(cmd_is_enabled(id));
    }
}

void ZelkMenu::menu_hide()
{
    for (QAction* a : actions)
        a->setEnabled(true);
}

CCmdButton::CCmdButton(int id) : cmd_id(id)
{
    setIcon(QIcon(cmd_icon(id)));
    setToolTip(cmd_menu_text(id));
    connect(this, &QPushButton::clicked, this, &CCmdButton::clicked_);
}

void CCmdButton::on_timer2() { setEnabled(cmd_is_enabled(cmd_id)); }

void CCmdButton::clicked_()
{
    run_guarded("command", [this] { exec_cmd(cmd_id); });
}

QString cmd_icon_name(int id)
{
    switch (id) {
    case cmd::undo: return QStringLiteral("undo.png");
    case cmd::redo: return QStringLiteral("redo.png");
    default: return QString();
    }
}

QPixmap cmd_icon(int id)
{
    QPixmap p;
    const QString name = cmd_icon_name(id);
    // The path is built even for an empty name; the empty check below keeps that path from being
    // read.
    const QString path = app_dir_path() + "/icon/cmd/" + name;
    if (!name.isEmpty() && QFile::exists(path))
        p = QPixmap::fromImage(zk::sys::read_icon_file(path));
    return p;
}
