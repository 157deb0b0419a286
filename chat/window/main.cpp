// ZelkChat: the painting chat. The application model is made before its window
// and destroyed after it, so every part of the window may rely on the model for
// its whole life.
#include <QApplication>
#include <memory>

#include "chat/chat_app.h"
#include "chat/window/startup.h"
#include "chat/window/zelk_chat.h"

namespace {

int run_chat(QApplication& qapp)
{
    auto model = std::make_unique<c_chat_app>();
    auto window = std::make_unique<ZelkChat>(nullptr, Qt::WindowFlags());
    window->show();
    const int rc = qapp.exec();
    window.reset();
    model.reset();
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    prepare_client_start();
    return run_chat(qapp);
}
