zk_bench_if(paint_engine LIBS zk_paint)
