zk_bench_if(layer_flood LIBS zk_chat)
