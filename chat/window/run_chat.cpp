/*
 * Creates the chat model and then its window, shows the window, runs the event loop, and destroys
 * the window before the model.
 */
#include "chat/window/run_chat.h"

#include <QApplication>
#include <memory>

#include "chat/chat_app.h"
#include "chat/window/zelk_chat.h"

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
