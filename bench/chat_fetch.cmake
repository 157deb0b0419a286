zk_bench_if(chat_fetch LIBS zk_chat zk_server_core)
