zk_bench_if(chat_log LIBS zk_chat_window)
