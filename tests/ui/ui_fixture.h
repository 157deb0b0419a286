#pragma once
// A test application model (see tests/app/app_fixture.h) with a command manager,
// and pictures whose paint lines are counted.
#include <memory>
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "app/cmd_mgr.h"
#include "app/view/pic_view.h"
#include "fake_dialogs.h"
#include "framework/application.h"
#include "paint/paint_log.h"
#include "paint/paint_mgr.h"
#include "picture/backend.h"
#include "picture/pic.h"

// Records the paint lines a paint manager reports, one code a line.
struct line_counter : c_paint_logger {
    std::vector<int>* codes;
    explicit line_counter(std::vector<int>* c) : codes(c) {}
    void begin_event(int code) override { codes->push_back(code); }
    void end_event() override {}
    void cancel_event() override {}
    void add_u8(uint8_t) override {}
    void add_int(int) override {}
    void add_i16(int16_t) override {}
    void add_i8(int8_t) override {}
    void add_bool(bool) override {}
    void add_string(const QString&) override {}
};

class UiTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        set_japanese_text(false);
    }
    void TearDown() override
    {
        if (app)
            app->set_current_view(nullptr);
        views.clear();
        pics.clear();
        delete cmds;
        cmds = nullptr;
        EXPECT_TRUE(dialogs.boxes.empty())
            << "an event handler failed: " << (dialogs.boxes.empty() ? "" : dialogs.boxes.front().text.toStdString());
        AppTest::TearDown();
    }
    // The model and a command manager, as the programs make them.
    c_app& start()
    {
        make_app();
        cmds = new c_cmd_mgr;
        return *app;
    }
    // A picture of w x h with a layer preset whose paint lines are counted into lines.
    c_pic* new_pic(int w, int h, int preset = 2)
    {
        pics.push_back(std::make_unique<c_pic>(&paint, 0, w, h, true));
        c_pic* p = pics.back().get();
        p->setup_layer_preset(preset);
        p->rebuild_layer_tree();
        p->paint_mgr()->set_listener(new line_counter(&lines));
        return p;
    }
    // Makes a view of the picture current.
    // Observers of a picture besides its views (each view observes its picture).
    int panel_observers(c_pic* p) const
    {
        int n = p->observer_count();
        for (const auto& v : views)
            n -= v->pic == p;
        return n;
    }
    void show_pic(c_pic* p)
    {
        views.push_back(std::make_unique<c_pic_view>(p));
        app->set_current_view(views.back().get());
    }

    c_cmd_mgr* cmds = nullptr;
    c_paint paint;
    std::vector<std::unique_ptr<c_pic>> pics;
    std::vector<std::unique_ptr<c_pic_view>> views;
    std::vector<int> lines;
    // An error inside an event handler shows a box: recorded instead of waited for.
    zk_test::fake_dialogs dialogs;
};
