#include "chat/chat_app.h"

#include "app/cmd_mgr.h"
#include "base/tablet_base.h"

c_chat_app* g_chat_app = nullptr;

c_chat_app::c_chat_app()
{
    g_chat_app = this;
    zk::g_tablet_all_packets = 0;
    if (!g_cmd_mgr)
        new c_cmd_mgr; // stores itself in g_cmd_mgr and stays for the process's life
}

c_chat_app::~c_chat_app()
{
    // Pictures before the users' back ends, both before the application model.
    clear();
    if (g_chat_app == this)
        g_chat_app = nullptr;
}
