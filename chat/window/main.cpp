// ZelkChat: the painting chat.
#include <QApplication>

#include "chat/window/run_chat.h"
#include "chat/window/startup.h"

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    // Runs after QApplication exists and before the chat window runs.
    prepare_client_start();
    return run_chat(qapp);
}
