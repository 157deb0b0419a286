zk_bench_if(replay LIBS zk_paint)
