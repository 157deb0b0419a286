// ZelkChatServer: the relay server program.
//
// SIGTERM, SIGINT and SIGHUP end the event loop like closing the window does,
// so a server stopped from outside still writes its settings. Every client
// holds a descriptor: the soft limit of open descriptors is raised to the hard
// limit first.
#include "server/window/main_window.h"
#include "server/server.h"
#include "server/window/server_ui.h"

#include "widgets/quit_signals.h"

#include <QApplication>
#include <QLocale>

namespace {

int server_main(int argc, char** argv)
{
    raise_descriptor_limit();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("ZelkChatServer"));
    set_japanese_text(QLocale::system().language() == QLocale::Japanese);
    quit_on_signals(app);
    auto* window = new MainWindow;
    window->show();
    const int rc = app.exec();
    delete window;
    return rc;
}

} // namespace

int main(int argc, char** argv) { return server_main(argc, argv); }
