#pragma once
// The application model of the chat client: the application model (brush
// blocks, tools, commands, colour and brush managers) with what the client
// knows of the server's world (c_chat_model: users, shared images, the local
// user's id and the two item models). The start-up makes exactly one, before
// the chat window, and destroys it after the window.
//
// Construction: the application model, then the chat model, then g_chat_app;
// the tablet base is told to read the tablet's packet queue itself; the command
// manager is made unless one exists (it lives until the program ends).
// Destruction: the shared images (with every user picture) and then the users
// go first, while the application model's picture registry still exists;
// g_chat_app is cleared before the application model goes.
#include "app/app.h"
#include "chat/chat_model.h"

class c_chat_app : public c_app, public c_chat_model {
public:
    c_chat_app();
    ~c_chat_app() override;
};

extern c_chat_app* g_chat_app;
