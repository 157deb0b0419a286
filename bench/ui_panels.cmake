zk_bench_if(ui_panels LIBS zk_ui)
