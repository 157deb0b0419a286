#pragma once
// The running view of the server window: the connection code to hand out, the
// bytes sent so far, and the tabs "output" (the log, newest line on top) and
// "user" (the user table with its "NG User" action).
#include "widgets/layout.h"

#include <QString>
#include <QTimer>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QTableView;
class Server;
class UserModel;

// A stretch and the button "NG User" above the user table.
class UserPanel : public CLayoutWidget {
    Q_OBJECT
public:
    explicit UserPanel(QTableView* table);
    void on_button(const QString& name) override;

signals:
    void ng_clicked();
};

class MainPanel : public CLayoutWidget {
    Q_OBJECT
public:
    // Lines the output pane keeps; older ones fall off the bottom.
    static constexpr int default_max_output_lines = 5000;

    MainPanel();

    // The server whose users and bytes are shown (none before the first start).
    void set_server(Server* server);
    void set_connection_code(const QString& code);

    // Sent label := "send:", the bytes sent divided by 1024, "KB".
    void show_sent();
    static QString sent_text(qint64 bytes);

    // Inserts plain text at the start of the output pane and drops the lines
    // beyond the limit at the bottom. Texts are gathered and inserted together
    // at most every output_interval_ms: a text edit that takes lines one by
    // one at its top costs a busy server more than its clients do.
    void output_text(const QString& text);
    // Inserts what waits at once (tests; the timer does it otherwise).
    void flush_output();
    static constexpr int output_interval_ms = 100;
    void set_max_output_lines(int lines) { m_max_lines = lines; }
    int max_output_lines() const { return m_max_lines; }

    QPlainTextEdit* output_pane() const { return m_output; }
    QLineEdit* code_edit() const { return m_code; }
    QLabel* sent_label() const { return m_sent; }
    QTableView* user_table() const { return m_table; }
    UserModel* user_model() const { return m_users; }
    QTabWidget* tabs() const { return m_tabs; }

public slots:
    // Asks whether the user of the table's current row is made NG; on Yes marks it.
    void ng_user();

private:
    Server* m_server = nullptr;
    UserModel* m_users = nullptr; // child of the panel; follows m_server
    QLineEdit* m_code = nullptr;
    QLabel* m_sent = nullptr;
    QTabWidget* m_tabs = nullptr;
    QPlainTextEdit* m_output = nullptr;
    QTableView* m_table = nullptr;
    int m_max_lines = default_max_output_lines;
    QString m_pending; // texts not yet inserted, newest first
    QTimer m_output_timer;
};
