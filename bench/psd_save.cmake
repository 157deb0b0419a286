zk_bench_if(psd_save LIBS zk_picture)
