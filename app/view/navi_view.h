#pragma once
// The navigator: a small picture view that shows the whole picture of the
// application's current view, upright and fitted to its window (below the 1/16
// other views allow, for large pictures), and lets the left button move that view:
// a press on a point the target shows drags the target along, a press elsewhere
// centres the target on the point (clamped to the picture) and keeps following
// the pointer. It follows the application model's current view; a target view
// that is destroyed is forgotten by every navigator (navi_forget_target).
#include "app/view/pic_view.h"

class c_navi_view : public c_pic_view {
public:
    enum { mode_none = 0, mode_drag = 1, mode_jump = 2 };

    explicit c_navi_view(c_pic* pic);
    ~c_navi_view() override;

    void OnResize(int width, int height) override;
    void OnLeftDown(int x, int y, unsigned keys) override;
    void OnLeftDrag(int x, int y, unsigned keys) override;
    void OnLeftUp(int x, int y, unsigned keys) override;
    void on_current_view_changed(c_pic_view* view) override;

    // 0 without a target; 1 when the picture point under (x, y) is visible in the
    // target, else 2.
    int hit_mode(double x, double y);

    c_pic_view* target = nullptr;
    int mode = mode_none;
    double last_x = 0, last_y = 0;

private:
    void jump(double x, double y);
};

// Every navigator aimed at the view lets it go (called by a view's destructor).
void navi_forget_target(c_pic_view* view);
