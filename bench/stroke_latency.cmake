zk_bench_if(stroke_latency LIBS zk_app_view)
