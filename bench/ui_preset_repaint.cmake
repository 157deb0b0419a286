zk_bench_if(ui_preset_repaint LIBS zk_ui)
