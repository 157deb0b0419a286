zk_bench_if(selection LIBS zk_paint)
