/*
 * Builds the server window's running view and keeps it current. set_server swaps the user model
 * behind the table and refreshes the sent label. Log text goes through output_text into a pending
 * buffer, and a single-shot timer then calls flush_output, which puts the whole batch at the top
 * of the pane and trims the oldest lines. The user tab's button raises ng_clicked, which is
 * connected to ng_user, and ng_user marks the selected user after a confirming question.
 */
#include "server/window/main_panel.h"

#include "server/server.h"
#include "server/window/server_ui.h"
#include "server/window/user_model.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

UserPanel::UserPanel(QTableView* table)
{
    QLWButton* ng = button(QStringLiteral("NG User"), QStringLiteral("ng_user"));
    fit_caption(ng);
    // The stretch pushes the button to the right edge, above the table.
    set_layout(item(vbox({hbox({stretch(30), item::from_widget(ng)}), item::from_widget(table)})));
}

void UserPanel::on_button(const QString& name)
{
    if (name == QLatin1String("ng_user"))
        emit ng_clicked();
}

MainPanel::MainPanel()
{
    m_code = edit(QStringLiteral("connection_code"));
    m_code->setReadOnly(true);
    m_sent = new QLabel;
    m_sent->setTextFormat(Qt::PlainText);
    m_sent->setText(sent_text(0));
    m_output = new QPlainTextEdit;
    m_output->setReadOnly(true);
    m_output->setUndoRedoEnabled(false);
    m_output_timer.setSingleShot(true);
    m_output_timer.setInterval(output_interval_ms);
    connect(&m_output_timer, &QTimer::timeout, this, &MainPanel::flush_output);
    m_table = new QTableView;
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();

    auto* users = new UserPanel(m_table);
    connect(users, &UserPanel::ng_clicked, this, &MainPanel::ng_user);
    m_tabs = new QTabWidget;
    m_tabs->addTab(m_output, ui_text("output", "出力"));
    m_tabs->addTab(users, ui_text("user", "ユーザー"));

    QLabel* title = label(ui_text("server", "サーバー"));
    title->setTextFormat(Qt::PlainText);
    set_layout(item(vbox(
        {item::from_widget(title), item::from_widget(m_code), item::from_widget(m_sent), item::from_widget(m_tabs)})));
}

void MainPanel::set_server(Server* server)
{
    m_server = server;
    UserModel* old = m_users;
    // The new model is set before the old one is deleted, so the table never points at a freed
    // model; a null server leaves the table without a model.
    m_users = server ? new UserModel(server, this) : nullptr;
    m_table->setModel(m_users);
    delete old;
    show_sent();
}

void MainPanel::set_connection_code(const QString& code) { m_code->setText(code); }

QString MainPanel::sent_text(qint64 bytes)
{
    // Integer division truncates, so 1500 bytes shows as 1KB and 1023 bytes as 0KB.
    return ui_text("send:", "送信：") + QString::number(bytes / 1024) + QStringLiteral("KB");
}

void MainPanel::show_sent() { m_sent->setText(sent_text(m_server ? m_server->bytes_sent : 0)); }

void MainPanel::output_text(const QString& text)
{
    // Prepending keeps the newest text first: "a\n" then "b\n" waits as "b\na\n".
    m_pending.prepend(text);
    // A running timer is not restarted, so a steady stream still flushes every 100 ms instead of
    // being postponed.
    if (!m_output_timer.isActive())
        m_output_timer.start();
}

void MainPanel::flush_output()
{
    // Stopping it lets a direct call stand in for the pending timeout.
    m_output_timer.stop();
    if (m_pending.isEmpty())
        return;
    QTextDocument* doc = m_output->document();
    QTextCursor c(doc);
    c.movePosition(QTextCursor::Start);
    c.insertText(m_pending);
    m_pending.clear();
    // The text ends in a line break, so the last block is the empty one after
    // the oldest line: keep m_max_lines lines above it.
    if (doc->blockCount() > m_max_lines + 1) {
        // With a limit of 2, "c\nb\na\n" gives blocks c, b, a and an empty block, four in all;
        // cutting from block 2 to the end leaves c, b and the empty block.
        QTextCursor cut(doc->findBlockByNumber(qMax(0, m_max_lines)));
        cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cut.removeSelectedText();
    }
}

void MainPanel::ng_user()
{
    // Without a server there is no model to ask.
    if (!m_server)
        return;
    const QModelIndex current = m_table->currentIndex();
    // Users are never removed, so the one asked about is still there after the box.
    UserInfo* user = current.isValid() ? m_users->user_at(current.row()) : nullptr;
    if (!user)
        return;
    if (!question_box(ui_text("NG", "NG処理"), ui_text("Is the user made NG?", "指定されたユーザーをNGにしますか？")))
        return;
    user->ng = true;
    // The view reads the changed flag only after the model reports a change.
    m_users->refresh();
    m_table->viewport()->update(); // the mark shows in the connection column
}
