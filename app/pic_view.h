#pragma once
// The picture view: shows one picture (not owned; none allowed) and registers as
// an application observer while it lives.
//
// This declaration holds what the application model and the command dispatcher
// rely on: the constructor from the picture and the public field pic. The view
// transform, the renderer and the native window are built on it.
#include "app/app_ui.h"

class c_pic;

class c_pic_view : public c_app_ui {
public:
    explicit c_pic_view(c_pic* p) : pic(p) {}
    ~c_pic_view() override = default;

    c_pic* pic = nullptr;
};
