#pragma once
// The pages of the chat window's central stack: the login page (server text,
// user name, connect), the page that waits for the server to take the login,
// and the chat page, whose closable tabs each show one open shared image: the
// local user's picture on a canvas above the image's chat log and a one-line
// chat input.
//
// An image tab is the widget side of one c_chat_tab of the client core. The tab
// owns its canvas view until it is closed; then the window owns it until the
// next tick deletes it (before the image is released). The tab owns its movie
// recorder, which the window starts outside the socket reader.
#include <QLineEdit>
#include <QString>
#include <memory>

#include "chat/chat_tab.h"
#include "widgets/layout.h"

class QLabel;
class QPushButton;
class QSplitter;
class QTabWidget;
class CCanvasHost;
class ChatLog;
class ZelkChat;
class c_chat_canvas;
class c_chat_image;
class c_video_writer;

class LoginPanel : public CLayoutWidget {
    Q_OBJECT
public:
    explicit LoginPanel(ZelkChat* window);
    // "127.0.0.1:" + the client's port + ":20".
    void set_default_server();

    ZelkChat* window;
    QLineEdit* server_edit = nullptr;
    QLineEdit* name_edit = nullptr;
    QPushButton* zelk_button = nullptr;
    QPushButton* connect_button = nullptr;
};

// The page shown from the login until the server takes it: which server is
// waited for, and a button that gives up and returns to the login page.
class WaitPanel : public CLayoutWidget {
    Q_OBJECT
public:
    explicit WaitPanel(ZelkChat* window);
    // Shows that the client waits for the answer of the server at endpoint ("host:port").
    void set_server(const QString& endpoint);

    ZelkChat* window;
    QLabel* text = nullptr;
    QPushButton* cancel_button = nullptr;
};

class ChatPanel : public CLayoutWidget {
    Q_OBJECT
public:
    explicit ChatPanel(ZelkChat* window);

    ZelkChat* window;
    QTabWidget* tabs = nullptr;

public slots:
    void tab_changed(int index);
    void tab_close_requested(int index);
};

// The chat input line: only it takes the input method.
class ChatLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit ChatLineEdit(ZelkChat* window);

    ZelkChat* window;

protected:
    void focusInEvent(QFocusEvent* e) override;
};

class ImageWidget : public CLayoutWidget, public c_chat_frame_sink {
    Q_OBJECT
public:
    ImageWidget(ZelkChat* window, c_chat_tab* tab);
    ~ImageWidget() override;

    // Puts the text at the very top of the chat log (the caller ends it with "\n").
    void add_log_text(const QString& text);
    // Makes the movie recorder (its file dialog runs now), then starts the
    // tab's replay.
    void start_recorder();
    // The tab is closed: the canvas and host go to the window; the core tab is
    // no longer reached from here.
    void detach();
    // c_chat_frame_sink
    void write_frame() override;

    ZelkChat* window;
    c_chat_tab* tab; // the core's tab; none once detached
    c_chat_image* image;
    c_chat_canvas* canvas = nullptr; // owned until detached
    CCanvasHost* host = nullptr;
    QSplitter* splitter = nullptr;
    std::unique_ptr<c_video_writer> recorder;
    // The cursor the canvas shows: a tool id, or busy_cursor while the image's
    // history replays.
    static constexpr int busy_cursor = -1;
    int cursor_tool = 0;
    ChatLineEdit* input = nullptr;
    QPushButton* send_button = nullptr;
    ChatLog* chat_log = nullptr;

public slots:
    void btn_pressed();
};
