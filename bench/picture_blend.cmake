zk_bench_if(picture_blend LIBS zk_picture)
