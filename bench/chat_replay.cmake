zk_bench_if(chat_replay LIBS zk_chat)
