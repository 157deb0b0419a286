zk_bench_if(decode LIBS zk_base)
