#pragma once
// The canvas of an image tab: the canvas view on the local user's picture, plus
// two things for the chat window. A click takes the keyboard focus back from the
// chat line (the canvas view takes it at every press) and the input method, which
// belongs to the chat line only, is reset and hidden whenever the canvas gets the
// focus; the canvas's keys go on to the window, whose key handlers steer the
// cursor. Ctrl with the right button reports, in the tab's chat log,
// which users have paint under the pointer: once per press, at the first point
// where any picture has paint.
#include "app/view/canvas_view.h"

class ZelkChat;
class c_chat_image;

// The users whose picture has paint at picture point (px, py), in the image's
// picture order: one painter_line each for a user the model knows.
QStringList painters_at(const c_chat_image* image, int px, int py);

class c_chat_canvas : public c_canvas_view {
public:
    c_chat_canvas(ZelkChat* window, c_pic* pic);
    ~c_chat_canvas() override;

    void OnSetFocus(QWidget* lost) override;
    void OnRightDown(int x, int y, unsigned keys) override;
    void OnRightDrag(int x, int y, unsigned keys) override;

    // The report for client point (x, y) when Ctrl is held and none was written
    // during this press.
    void show_painters_at(int x, int y);

    ZelkChat* window;
    bool painter_reported = false;
};
