zk_bench_if(shared_stroke LIBS zk_chat)
