#pragma once
// Stop signals end a program like closing its window does: SIGTERM, SIGINT and
// SIGHUP quit the application's event loop, so a program stopped from outside
// (session end, Ctrl+C in the terminal that started it) still writes its
// settings. The handler only writes a byte to a pipe; the quit happens on the
// GUI thread when the event loop reads it.
class QCoreApplication;

void quit_on_signals(QCoreApplication& app);
