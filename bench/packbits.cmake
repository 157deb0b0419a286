zk_bench_if(packbits LIBS zk_base)
