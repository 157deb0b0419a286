#pragma once
// The window of the relay server program. It shows the start form until the
// first successful start of listening, then the running view for the rest of
// its life. Its settings live in "ZelkChatServer.ini" in the program folder:
//
//   ZelkChatServer/geometry, ZelkChatServer/windowState   window layout
//   ZelkChatServer/server_name                            name sent in "hello"
//   ZelkChatServer/port                                   2220
//   ZelkChatServer/max_image_width, .../max_image_height  1600, 1600
//   ZelkChatServer/web_host                               host of the IP echo (empty: none)
//   ZelkChatServer/login_burst, .../login_interval_ms     64, 5000 (0: no limit)
//   ZelkChatServer/user_store_rate, .../user_store_burst  16384 bytes a second, 8 MiB
//   ZelkChatServer/address_store_rate, .../address_store_burst  262144, 32 MiB
//   ZelkChatServer/login_line_bytes                       4096 (before the login)
//   ZelkChatServer/waiting_per_address                    32 connections without login
//
// (the server's limits: ServerLimits in server/server.h, with their bounds; a
// store rate of 0 means no limit). They are read during construction and
// written back at destruction, the port, name and image limits as the last
// start took them (edits of the start form that never started are not kept);
// the server's limits take effect at the next start.
//
// Starting checks the whole form before anything listens: the port must be a
// number from 1 to 65535 and the address to publish (the edit, else the current
// row of the address list) a host name or dotted address, letters, digits, "."
// and "-" only, since it goes into the connection code. A start that fails in
// any way leaves nothing listening, so the operator can correct the form and
// start again. "load log" asks for the file first (cancelling starts nothing),
// then listens and loads the file before any connection is taken; a file that
// cannot be loaded stops the start again with a box that says why.
#include <QMainWindow>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <optional>

#include "framework/dialogs.h"
#include "server/server.h"

class MainPanel;
class QMenuBar;
class QStackedWidget;
class QStatusBar;
class QToolBar;
class Server;
class StartPanel;

// The window's frame: object name "MainWindow" (unless it has one), 400 × 300,
// the menu bar "menuBar", the empty tool bar "mainToolBar", the central widget
// "centralWidget", the status bar "statusBar" and the title "MainWindow".
class Ui_MainWindow {
public:
    QMenuBar* menuBar = nullptr;
    QToolBar* mainToolBar = nullptr;
    QWidget* centralWidget = nullptr;
    QStatusBar* statusBar = nullptr;

    void setupUi(QMainWindow* window);
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int version = 20;
    static constexpr const char* settings_name = "ZelkChatServer";

    // The addresses of the start form's list; by default the machine's own.
    explicit MainWindow(std::optional<QStringList> addresses = std::nullopt);
    ~MainWindow() override;

    // What the start form asks for, checked.
    struct StartForm {
        int port = 0;
        QString address;
        QString server_name;
    };
    // Reads the image limits (below 100, or not a number: 100) and checks the
    // form; on a fault shows the error box and gives none.
    std::optional<StartForm> read_form();
    // Checks the form and starts; true when the server listens and the
    // connection code was made.
    bool start_listen();
    // Starts from a checked form, loading the log file first when one is given.
    bool start(const StartForm& form, const QString& log_path = QString());

    void output_text(const QString& text);
    void output_line(const QString& text);

    Server* server() const { return m_server; }
    StartPanel* start_panel() const { return m_start; }
    MainPanel* main_panel() const { return m_main; }
    QStackedWidget* stack() const { return m_stack; }
    const Ui_MainWindow& form() const { return *m_form; }
    int port() const { return m_port; }
    const QString& server_name() const { return m_server_name; }
    int max_image_width() const { return m_max_width; }
    int max_image_height() const { return m_max_height; }
    const ServerLimits& limits() const { return m_limits; }

public slots:
    void listen_clicked();
    void load_log_clicked();
    void save_log();
    void timeout();
    void about();
    void about_qt();

private:
    void read_settings();
    void write_settings();
    void error_box(const QString& text);

    Server* m_server = nullptr;
    std::unique_ptr<Ui_MainWindow> m_form;
    StartPanel* m_start = nullptr;
    MainPanel* m_main = nullptr;
    QStackedWidget* m_stack = nullptr;
    int m_port = 2220;
    QString m_server_name;
    int m_max_width = 1600;
    int m_max_height = 1600;
    QString m_web_host;
    ServerLimits m_limits;
    QTimer m_timer;
    // The server's boxes may open while another is open (no ticks hold them back).
    zk::window_dialogs m_dialogs{this, zk::qt_dialogs::boxes::any};
};

// The window the output functions write to (the newest one); none before a
// window exists and after it is gone, when they do nothing.
MainWindow* main_window();
void log_text(const QString& text);
void log_line(const QString& text);
