zk_bench_if(app_preset LIBS zk_app_view)
