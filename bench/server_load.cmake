zk_bench_if(server_load LIBS zk_server_core)
