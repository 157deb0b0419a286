// ZelkChat and ZelkPaint: the client programs, built from this one file. The
// build mode (g_build_mode, fixed by ZK_PAINT_ONLY) chooses which application
// model and main window the program runs; everything before that is shared.
// The paint-only program sees no chat header, so it links no chat or network code.
//
// The application model is made before its window and destroyed after it, so
// every part of the window may rely on the model for its whole life. Stop
// signals (SIGTERM, SIGINT, SIGHUP) end the event loop like closing the window,
// so the window still saves its settings.
#include <QApplication>
#include <memory>

#include "app/main/startup.h"
#include "app/view/desktop_host.h"
#include "framework/slot_guard.h"
#include "widgets/quit_signals.h"

#ifdef ZK_PAINT_ONLY
#include "ui/paint_app.h"
#include "ui/zelk_paint.h"
#else
#include "chat/chat_app.h"
#include "chat/window/zelk_chat.h"
#endif

namespace {

// Runs one application model with its main window until the event loop ends;
// the loop's result is the exit code.
template <class Model, class Window>
int run_client(QApplication& qapp)
{
    install_desktop_host();
    auto model = std::make_unique<Model>();
    auto window = std::make_unique<Window>(nullptr, Qt::WindowFlags());
    window->show();
    const int rc = qapp.exec();
    window.reset();
    model.reset();
    return rc;
}

// The program of the build mode: the painting chat (mode 0) or paint-only (1).
int run_mode(QApplication& qapp)
{
    static_assert(g_build_mode == 0 || g_build_mode == 1);
#ifdef ZK_PAINT_ONLY
    return run_client<c_paint_app, ZelkPaint>(qapp);
#else
    return run_client<c_chat_app, ZelkChat>(qapp);
#endif
}

int client_main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    prepare_client_start();
    quit_on_signals(qapp);
    return run_mode(qapp);
}

} // namespace

int main(int argc, char** argv) { return client_main(argc, argv); }
