zk_bench_if(view_render LIBS zk_app_view)
