#pragma once
// The painting chat's part of main(): the chat application model and the chat
// window, run until the event loop ends. The model is made before its window and
// destroyed after it, so every part of the window may rely on the model for its
// whole life. Start-up (prepare_client_start) has run before.
class QApplication;

// The event loop's result, the program's exit code.
int run_chat(QApplication& qapp);
