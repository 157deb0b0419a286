/*
 * Builds the server window and runs its start sequence. The constructor makes the frame, stacks
 * the start panel over the running panel, wires the menus and a one-second timer, and loads saved
 * settings into the start form. A listen or load-log click goes through read_form, which checks
 * the form into a StartForm, and then through start, which creates the Server once, hands it the
 * name, image limits and stored limits, listens and may load a log. Only after all of that
 * succeeds does the stack switch to the running panel. g_window lets the free log functions reach
 * the newest window, and the destructor writes the settings back and deletes the server.
 */
#include "server/window/main_window.h"

#include "server/window/main_panel.h"
#include "protocol/protocol.h"
#include "server/server.h"
#include "server/window/server_ui.h"
#include "server/window/start_panel.h"
#include "widgets/nsettings.h"

#include <QApplication>
#include <QDebug>
#include <QFileInfo>
#include <QHostAddress>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>
#include <limits>

namespace {

// Set by the constructor and cleared by a destructor only while it still points at that window, so
// an older window's teardown does not cut off a newer one.
MainWindow* g_window = nullptr;

const QString key_geometry = QStringLiteral("ZelkChatServer/geometry");
const QString key_state = QStringLiteral("ZelkChatServer/windowState");
const QString key_name = QStringLiteral("ZelkChatServer/server_name");
const QString key_port = QStringLiteral("ZelkChatServer/port");
const QString key_max_width = QStringLiteral("ZelkChatServer/max_image_width");
const QString key_max_height = QStringLiteral("ZelkChatServer/max_image_height");
const QString key_web_host = QStringLiteral("ZelkChatServer/web_host");
// The server's limits are kept as "ZelkChatServer/<key>" (ServerLimits::settings).
const QString settings_group = QStringLiteral("ZelkChatServer/");

// File dialog filter for logs; save_log adds the .zclog suffix itself when the chosen name has
// none.
const QString log_filter = QStringLiteral("log (*.zclog)");

// The smallest image limit the form takes.
constexpr int min_image_limit = 100;

// An image limit from its edit: the number when it is above 99, else 100, and
// never above the largest side a client can build.
int image_limit(const QLineEdit* edit)
{
    bool ok = false;
    // Whitespace around the number is ignored, so " 800 " reads as 800; text that overflows int
    // fails toInt like any other non-number and gives 100.
    const int v = edit->text().trimmed().toInt(&ok);
    return ok && v >= min_image_limit ? qMin(v, proto::max_image_side) : min_image_limit;
}

// A host name or a dotted address: what can stand in the connection code.
bool publishable(const QString& address)
{
    // 253 is the longest text a DNS host name may have, so longer input cannot be a host name.
    if (address.isEmpty() || address.size() > 253)
        return false;
    for (QChar c : address) {
        // Checked per UTF-16 unit, so a colon, a space, a slash or any non-ASCII letter refuses
        // the address; an IPv6 address is refused for its colons.
        const char16_t u = c.unicode();
        const bool ok =
            (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' || u == '-';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

MainWindow* main_window() { return g_window; }

void log_text(const QString& text)
{
    // Text logged while no window exists is dropped without notice.
    if (g_window)
        g_window->output_text(text);
}

void log_line(const QString& text)
{
    if (g_window)
        g_window->output_line(text);
}

void Ui_MainWindow::setupUi(QMainWindow* window)
{
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("MainWindow"));
    window->resize(400, 300);
    // Each part is given to the window, which then owns and deletes it; Ui_MainWindow only keeps
    // the pointers.
    menuBar = new QMenuBar(window);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    window->setMenuBar(menuBar);
    mainToolBar = new QToolBar(window);
    mainToolBar->setObjectName(QStringLiteral("mainToolBar"));
    window->addToolBar(Qt::TopToolBarArea, mainToolBar);
    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    window->setCentralWidget(centralWidget);
    statusBar = new QStatusBar(window);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    window->setStatusBar(statusBar);
    window->setWindowTitle(QStringLiteral("MainWindow"));
}

MainWindow::MainWindow(std::optional<QStringList> addresses) : m_form(std::make_unique<Ui_MainWindow>())
{
    g_window = this;
    // A caller can pass a fixed list; without one the machine's interfaces are queried here.
    const QStringList list = addresses ? *addresses : lookup_local_addresses();
    m_form->setupUi(this);

    m_start = new StartPanel(list);
    m_main = new MainPanel;
    // The stack takes the place of the form's central widget.
    m_stack = new QStackedWidget;
    m_stack->setObjectName(QStringLiteral("centralWidget"));
    m_stack->addWidget(m_start);
    m_stack->addWidget(m_main);
    m_stack->setCurrentWidget(m_start);
    // setCentralWidget deletes the form's empty central widget, so the form's pointer is moved to
    // the stack to keep it from pointing at a deleted widget.
    setCentralWidget(m_stack);
    m_form->centralWidget = m_stack;
    // The start panel only emits signals; all starting happens in this window.
    connect(m_start, &StartPanel::listen_clicked, this, &MainWindow::listen_clicked);
    connect(m_start, &StartPanel::load_log_clicked, this, &MainWindow::load_log_clicked);

    QMenu* file = m_form->menuBar->addMenu(ui_text("&file", "ファイル(&F)"));
    connect(file->addAction(ui_text("save log", "ログを保存")), &QAction::triggered, this, &MainWindow::save_log);
    QMenu* help = m_form->menuBar->addMenu(ui_text("&help", "ヘルプ(&H)"));
    connect(help->addAction(ui_text("about Qt", "Qtについて")), &QAction::triggered, this, &MainWindow::about_qt);
    connect(help->addAction(ui_text("about ZelkChatServer", "ZelkChatServerについて")), &QAction::triggered, this,
            &MainWindow::about);

    // Runs after the panels exist because it writes the saved values into the start form's edits.
    read_settings();
    m_start->setFocus();

    // Each tick asks the running panel to show_sent, but timeout skips this until a server exists.
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &MainWindow::timeout);
    m_timer.start();
}

MainWindow::~MainWindow()
{
    // The timer stops first so no tick arrives during teardown; the settings hold the values the
    // last start took, not the form's current text.
    m_timer.stop();
    write_settings();
    // Nulled after deletion so that nothing later in teardown sees a dangling server pointer.
    delete m_server;
    m_server = nullptr;
    m_form.reset();
    if (g_window == this)
        g_window = nullptr;
}

void MainWindow::read_settings()
{
    NSettings s(QString::fromLatin1(settings_name));
    restoreGeometry(s.value(key_geometry).toByteArray());
    restoreState(s.value(key_state).toByteArray());
    // A stored name is cut to the protocol maximum, the same limit the name edit keeps.
    m_server_name = s.value(key_name).toString().left(proto::max_name_length);
    // A value that is not what it should be reads as its default.
    auto number = [&s](const QString& key, int fallback, int lo, int hi) {
        bool ok = false;
        // Example: a stored port of "70000" lies outside 1..65535 and "x" fails to parse, so both
        // give proto::default_port; a missing key yields the fallback itself.
        const int v = s.value(key, fallback).toInt(&ok);
        return ok && v >= lo && v <= hi ? v : fallback;
    };
    m_port = number(key_port, proto::default_port, 1, 65535);
    // Image limits above the largest side a client can build read as that side.
    m_max_width =
        qMin(number(key_max_width, 1600, min_image_limit, std::numeric_limits<int>::max()), proto::max_image_side);
    m_max_height =
        qMin(number(key_max_height, 1600, min_image_limit, std::numeric_limits<int>::max()), proto::max_image_side);
    m_web_host = s.value(key_web_host).toString();
    // ServerLimits reads each of its own keys through this callback, under the same "<group>/"
    // prefix as the keys above.
    m_limits.read([&s](const QString& key) { return s.value(settings_group + key); });

    // The form shows what was read, so a bad stored value appears here as its fallback.
    m_start->name_edit()->setText(m_server_name);
    m_start->port_edit()->setText(QString::number(m_port));
    m_start->max_width_edit()->setText(QString::number(m_max_width));
    m_start->max_height_edit()->setText(QString::number(m_max_height));
    m_start->set_web_host(m_web_host);
}

void MainWindow::write_settings()
{
    NSettings s(QString::fromLatin1(settings_name));
    s.setValue(key_geometry, saveGeometry());
    s.setValue(key_state, saveState());
    s.setValue(key_name, m_server_name);
    s.setValue(key_port, m_port);
    s.setValue(key_max_width, m_max_width);
    s.setValue(key_max_height, m_max_height);
    s.setValue(key_web_host, m_web_host);
    // The limits are written back as held; the window has no edit for them, so they change only in
    // the settings file.
    m_limits.write([&s](const QString& key, int value) { s.setValue(settings_group + key, value); });
}

// Every refused form and every failed listen is reported through this one titled box.
void MainWindow::error_box(const QString& text) { information_box(QStringLiteral("error"), text); }

// ---------------------------------------------------------------- starting

std::optional<MainWindow::StartForm> MainWindow::read_form()
{
    // image_limit cannot fail (a bad limit becomes 100), so only the port and the address can
    // refuse the form.
    m_max_width = image_limit(m_start->max_width_edit());
    m_max_height = image_limit(m_start->max_height_edit());
    qDebug() << "max_image_width:" << m_max_width;
    qDebug() << "max_image_height:" << m_max_height;

    const QString port_text = m_start->port_edit()->text().trimmed();
    // Built from the raw edit text, so the box shows what the operator typed even when it is not a
    // number.
    const QString failed = QStringLiteral("Could not listen on port ") + port_text;
    bool ok = false;
    const int port = port_text.toInt(&ok);
    // toInt rejects empty text and trailing characters such as "80a"; "0" and "65536" parse but
    // lie outside the range.
    if (!ok || port < 1 || port > 65535) {
        error_box(failed + QStringLiteral("\nThe port must be a number from 1 to 65535."));
        return std::nullopt;
    }

    QString address = m_start->address_edit()->text().trimmed();
    // An empty edit means the selected list row; with an empty list both are empty and the next
    // check refuses the start.
    if (address.isEmpty())
        address = m_start->current_list_address();
    if (address.isEmpty()) {
        error_box(failed + QStringLiteral("\nNo address to publish: type one or pick one from the list."));
        return std::nullopt;
    }
    if (!publishable(address)) {
        error_box(failed + QStringLiteral("\nThe address to publish may hold letters, digits, \".\" and \"-\" only."));
        return std::nullopt;
    }
    // Line breaks are removed from the name here, before it reaches the server.
    return StartForm{port, address, proto::no_line_breaks(m_start->name_edit()->text())};
}

bool MainWindow::start_listen()
{
    const std::optional<StartForm> form = read_form();
    // Short-circuits, so a refused form never reaches start.
    return form && start(*form);
}

bool MainWindow::start(const StartForm& form, const QString& log_path)
{
    // A second start while already listening changes nothing and reports success.
    if (m_server && m_server->isListening())
        return true;
    // The server is created once and reused after a failed listen; its output signal is connected
    // only at creation, so a retry does not duplicate lines.
    if (!m_server) {
        m_server = new Server(this);
        connect(m_server, &Server::output, this, &MainWindow::output_line);
    }
    m_server_name = form.server_name;
    // The name, image limits and stored limits are handed over before listen, so a retry after a
    // failure uses the latest form.
    m_server->server_name = form.server_name;
    m_server->max_image_width = m_max_width;
    m_server->max_image_height = m_max_height;
    m_server->apply_limits(m_limits);
    m_port = form.port;

    const QString failed = QStringLiteral("Could not listen on port ") + QString::number(form.port);
    // Listens on every IPv4 interface, not only on the published address; the cast keeps the value
    // because read_form checked 1..65535.
    if (!m_server->listen(QHostAddress::AnyIPv4, static_cast<quint16>(form.port))) {
        error_box(failed + QLatin1Char('\n') + m_server->errorString());
        return false;
    }
    // The log is loaded before the event loop runs again, so before the
    // server takes any connection.
    if (!log_path.isEmpty()) {
        // Ok and NotFound give no box, so a missing file lets the start go on with nothing loaded.
        const LoadStatus status = m_server->load_log(log_path);
        if (const std::optional<BoxText> box = load_error_box(status)) {
            // Closing undoes the listen, so after a failed load the start form can be used again.
            m_server->close();
            information_box(box->title, box->text);
            return false;
        }
    }

    // The connection code carries the published address, not the listening one; the stack switches
    // only now, so any failure above leaves the start form showing.
    m_main->set_connection_code(proto::make_connection_code(form.address, form.port));
    output_line(QStringLiteral("Ready"));
    m_stack->setCurrentWidget(m_main);
    m_main->set_server(m_server);
    return true;
}

void MainWindow::listen_clicked() { start_listen(); }

void MainWindow::load_log_clicked()
{
    // The form is checked before the file dialog, so a bad port or address is reported without
    // asking for a file.
    const std::optional<StartForm> form = read_form();
    if (!form)
        return;
    const QString path =
        zk::current_dialogs().file_name(zk::file_question::open, ui_text("load log", "ログを読み込む"), log_filter);
    // Cancelling the dialog starts nothing.
    if (path.isEmpty())
        return;
    start(*form, path);
}

void MainWindow::save_log()
{
    // The server exists after any start attempt, even one whose listen failed; it is missing only
    // before the first.
    if (!m_server) {
        information_box(ui_text("save log", "ログを保存"),
                        ui_text("The server has not started yet: there is nothing to save.",
                                "サーバーが開始していないため、保存するものがありません。"));
        return;
    }
    QString path =
        zk::current_dialogs().file_name(zk::file_question::save, ui_text("save log", "ログを保存"), log_filter);
    if (path.isEmpty())
        return;
    // Example: "chat" becomes "chat.zclog", while "chat.txt" keeps its own suffix.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".zclog");
    QString why;
    // On failure save_log fills why with the reason, which the box shows after its prefix.
    if (!m_server->save_log(path, &why))
        information_box(ui_text("save log error", "エラー"),
                        ui_text("Could not save the log: ", "ログを保存できませんでした：") + why);
}

// ---------------------------------------------------------------- running

void MainWindow::timeout()
{
    // Ticks before the first start do nothing.
    if (m_server)
        m_main->show_sent();
}

void MainWindow::output_text(const QString& text) { m_main->output_text(text); }

// Lines from Server::output arrive here as well and reach the running panel through output_text.
void MainWindow::output_line(const QString& text) { output_text(text + QLatin1Char('\n')); }

void MainWindow::about()
{
    information_box(QStringLiteral("ZelkChatServer"),
                    QStringLiteral("ZelkChatServer version ") + QString::number(version));
}

void MainWindow::about_qt() { QMessageBox::aboutQt(this); }
