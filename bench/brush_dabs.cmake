zk_bench_if(brush_dabs LIBS zk_paint)
