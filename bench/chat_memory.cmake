zk_bench_if(chat_memory LIBS zk_chat)
