#pragma once
// A test application model (see tests/app/app_fixture.h) for the dock panels,
// with a recorder of every brush-parameter notification, so a test can tell
// that building or refreshing a control wrote nothing.
#include <string>
#include <vector>

#include "app/app_fixture.h"
#include "app/app_ui.h"
#include "fake_dialogs.h"
#include "framework/application.h"
#include "base/ui_text.h"

struct param_recorder : c_brush_ui {
    std::vector<int> ids;
    void on_param_changed(c_brush_param*, int id) override { ids.push_back(id); }
};

class PanelTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        set_japanese_text(false);
        set_japanese_text(false);
        make_app();
    }
};
