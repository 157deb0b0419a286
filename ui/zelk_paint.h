#pragma once
// The main window of the paint-only program: the main-window base (tool bars,
// fourteen docks) plus a menu bar, a tab widget with one canvas per picture, the
// 50 ms and 1000 ms timers and the window's geometry and dock layout.
//
// The window opens with no tab; "new image" adds an 800 x 600 picture with one
// layer in a new tab. The first tab becomes current (and with it the current
// view); later tabs are added behind the current one. Tabs cannot be closed, and
// "open" does nothing: the paint-only program opens and saves no file.
//
// The 50 ms tick is cut into time slices: the current canvas redraws until 100 ms
// after the tick began, each dock panel's view gets 10 ms more, the layer
// thumbnails 10 ms more after that; work that does not fit goes on at the next
// tick. While a stroke is open on the current picture the tick updates the cursor
// and does nothing else. Ticks and slots never let an exception out (they trace
// it) and never show a message box (see framework/slot_guard.h).
//
// Geometry and dock layout live under "ZelkPaint/" in the client's settings file;
// they are restored before the window is first shown and saved when it goes.
#include <QString>
#include <initializer_list>

#include "ui/zelk_base.h"

class QMenu;
class QSettings;
class QTabWidget;
class QTimer;
class ZelkMenu;
class c_pic;

// The client's settings file is ".ini" in the program folder: the programs pass
// their application name to NSettings and never set it.
QString client_settings_name();

class ZelkPaint : public ZelkBase {
    Q_OBJECT
public:
    explicit ZelkPaint(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~ZelkPaint() override;

    // A canvas view of the picture in a new tab; the model keeps the view.
    void add_canvas(c_pic* pic);
    void load_settings();
    void save_settings();

    ZelkMenu* edit_menu = nullptr;
    ZelkMenu* layer_menu = nullptr;
    ZelkMenu* select_menu = nullptr;
    ZelkMenu* tool_menu = nullptr;
    ZelkMenu* view_menu = nullptr;
    ZelkMenu* color_menu = nullptr;
    QTabWidget* tab = nullptr;
    QTimer* timer = nullptr;
    QTimer* timer2 = nullptr;

    // The menu bar's menus, in order (file, edit, layer, select, view, window,
    // tool, color, help).
    QMenu* file_qmenu = nullptr;
    QMenu* window_qmenu = nullptr;
    QMenu* help_qmenu = nullptr;

public slots:
    void new_image();
    void open_image();
    void file_menu_show();
    void file_menu_hide();
    void about_qt();
    void about();
    void timeout();
    void timeout2();
    void tab_changed(int index);
    void tab_close_requested(int index);

private:
    void create_menus();
};
