#pragma once
// The layer list of the layer dock: one row per listed layer of the current
// picture, top layer first, each row a visibility button, a thumbnail (plain
// layers) or a folder button (folders), and the name. Rows are indented by folder
// depth, a layer clipped to the one below a little further.
//
// Every change goes through the picture's paint manager (current layer,
// visibility, order), so it is logged, sent and undoable; only opening and
// closing a folder is set on the picture directly. The list learns of changes
// through the picture's observer calls and never issues a paint-manager call
// from one.
//
// Rows are pooled: made on demand, hidden when unused, never destroyed while the
// list lives. Because a refresh may hand a row another layer at any time (replay
// goes on inside a drag's event loop), a drag remembers the pressed layer and its
// picture at the press and checks at the drop that both still exist.
#include <QAbstractScrollArea>
#include <QImage>
#include <functional>
#include <memory>

#include "app/app_ui.h"
#include "base/ptrvector.h"
#include "picture/pic_ui.h"
#include "widgets/widget.h"

class c_pic;
class c_layer;
class CLayerCtrl;
class CLayerCtrls;

// The thumbnail box of a picture: the longer side 40 pixels, the other scaled and
// truncated (a square gives 40 x 40); 0 x 0 for a picture without pixels.
struct thumb_box {
    int w = 0;
    int h = 0;
};
thumb_box layer_thumb_box(int pic_w, int pic_h);
// The height of a row for a thumbnail box: at least 20.
int layer_row_height(const thumb_box& box);
// The list index a layer at index `from` moves to when dropped on the entry at
// index `onto`: directly above it (upper half) or directly below it.
int layer_drop_index(int from, int onto, bool upper_half);

// The parts of a row: each holds its row.
class CLayerPart : public CWidget {
    Q_OBJECT
public:
    explicit CLayerPart(CLayerCtrl* owner) : row(owner) {}
    CLayerCtrl* row;
};

class CLayerTitle : public CLayerPart {
    Q_OBJECT
public:
    explicit CLayerTitle(CLayerCtrl* row);

    void mouse_down(int x, int y) override;
    // The drop of the source title's drag at height y of this title.
    void drop_from(CLayerTitle* source, int y);

    int drop_mark = 0;             // 0 none, -1 drop above, 1 drop below
    c_layer* drag_layer = nullptr; // remembered at the press while the drag runs
    c_pic* drag_pic = nullptr;

    // Runs the drag of a pressed title and returns when it ends; tests replace it.
    static std::function<void(CLayerTitle*)> run_drag;

protected:
    void paintEvent(QPaintEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void mark_drop(int y);
};

class CVisibleButton : public CLayerPart {
    Q_OBJECT
public:
    using CLayerPart::CLayerPart;
    void mouse_down(int x, int y) override;

protected:
    void paintEvent(QPaintEvent* e) override;
};

class CLayerThumbnail : public CLayerPart {
    Q_OBJECT
public:
    using CLayerPart::CLayerPart;
    void mouse_down(int, int) override {}
    // Brings the copy of the layer's thumbnail up to date; true when it copied.
    bool update_image(c_layer* layer);

    c_layer* shown_layer = nullptr;
    int shown_version = -1;
    std::unique_ptr<QImage> image; // RGB888 copy of the layer's thumbnail

protected:
    void paintEvent(QPaintEvent* e) override;
};

class CLayerFolderButton : public CLayerPart {
    Q_OBJECT
public:
    explicit CLayerFolderButton(CLayerCtrl* row);
    void mouse_down(int x, int y) override;

protected:
    void paintEvent(QPaintEvent* e) override;
};

// One row.
class CLayerCtrl : public CWidget {
    Q_OBJECT
public:
    explicit CLayerCtrl(CLayerCtrls* owner);

    // Places the four parts inside the row.
    void layout();
    void repaint_parts();

    CLayerTitle* title;
    CVisibleButton* visible_button;
    CLayerThumbnail* thumbnail;
    CLayerFolderButton* folder_button;
    c_layer* layer = nullptr; // none while the row is not in use
    CLayerCtrls* owner;
};

// The viewport: holds the rows; its own resize handling does nothing.
class CLayerCtrls_ : public CWidget {
    Q_OBJECT
public:
    void on_resize(int, int) override {}
};

class CLayerCtrls : public QAbstractScrollArea, public c_pic_ui, public c_app_ui {
    Q_OBJECT
public:
    CLayerCtrls();
    ~CLayerCtrls() override;

    void set_pic(c_pic* p);
    void refresh();
    void layout_rows();
    CLayerCtrl* row_of(const c_layer* layer) const;
    // Rows in use (those with a layer), in list order.
    int rows_in_use() const;

    void on_layer_prop_changed(c_layer* layer, int code) override;
    void on_folder_state_changed(c_layer*) override { refresh(); }
    void on_layer_added(c_layer* layer) override;
    void on_layer_removed(c_layer*) override { refresh(); }
    void on_layers_moved(c_layer*) override { refresh(); }
    void on_layer_thumbnail_changed(c_layer* layer) override;
    void on_pic_cleared() override { refresh(); }
    // The rows show the layers as the replay left them once a hold ends.
    void on_hold_changed(bool) override { refresh(); }
    void on_current_layer_changed(c_layer* now, c_layer* before) override;
    void on_current_pic_changed(c_pic* p) override { set_pic(p); }

    zk::ptrvector<CLayerCtrl> rows; // Qt children of the viewport
    int scroll_offset = 0;
    CLayerCtrls_* rows_view;
    c_pic* pic = nullptr;

public slots:
    void vslider_moved(int v);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    // Rows for n layers; every row forgets its layer.
    void reset_rows(int n);
    // Rows from that index on forget their layers and hide.
    void hide_rows(int from);
};
