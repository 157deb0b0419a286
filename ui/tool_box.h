#pragma once
// The tool box: seven checkable icon buttons (brush, eraser, selection brush,
// selection eraser, hand, rotate, eyedropper). A button selects its tool in the
// application model and follows the model's tool changes, so exactly the
// selected tool's button is checked however the tool was chosen. The same button
// class fills the "tool_box_bar" tool bar.
#include <QPushButton>
#include <QString>

#include "app/app_ui.h"
#include "base/ptrvector.h"
#include "widgets/widget.h"

// The tool ids in the order of the box and of the tool bar.
extern const int tool_box_tools[7];
// The icon file of a tool under "/icon/normal/"; empty for any other id.
QString tool_icon_name(int tool_id);

class CToolBoxButton : public QPushButton, public c_app_ui {
    Q_OBJECT
public:
    explicit CToolBoxButton(int tool_id);

    void on_tool_changed(int id) override;

    int tool_id = 0;

public slots:
    void clicked_();
};

class CToolBox : public CWidget {
    Q_OBJECT
public:
    static constexpr int button_size = 20;

    CToolBox();
    // Flow layout: 20 x 20 buttons left to right; a row holds at least two, and a
    // button whose right edge would reach the box's right edge starts a new row.
    void on_resize(int w, int h) override;
    // The height the flow layout needs at that width.
    int height_for_width(int w) override;

    zk::ptrvector<CToolBoxButton> buttons; // not owning: Qt children of the box
};
