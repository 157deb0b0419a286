#pragma once
// The layer property controls above the layer list: blend mode, opacity, "lock
// alpha" and "group prev". Each shows one property of the current layer of the
// application model's current picture and sends a user's change through that
// picture's paint manager, so it becomes a logged, sent (and, but for the lock,
// undoable) paint command.
//
// A control is a view of the layer and never writes back what it shows: it is set
// with its signals blocked (the slider through its quiet setter), so showing a
// layer sends nothing. It starts from the picture current when it is made and
// follows the current picture, the current layer and the current layer's
// property changes (undo and redo included).
//
// What the user sees is true: while the picture's paint manager is held (a
// reopened image replaying) the controls are disabled, and after every change a
// control sends it shows the layer again, so a refused change never stays on
// show. When the hold ends they show the layer as the replay left it.
#include <QAbstractListModel>
#include <QCheckBox>
#include <QComboBox>
#include <cstdint>

#include "app/app_ui.h"
#include "base/ptrvector.h"
#include "picture/pic_ui.h"
#include "widgets/slider.h"

class c_pic;
class c_paint_mgr;

// The observing half of every layer property control: follows the current
// picture and shows its current layer through show_layer.
class c_layer_prop_view : public c_app_ui, public c_pic_ui {
public:
    // The control is the widget that is disabled during a hold.
    explicit c_layer_prop_view(QWidget* control) : m_control(control) {}
    ~c_layer_prop_view() override;

    void on_current_pic_changed(c_pic* p) override;
    void on_current_layer_changed(c_layer* now, c_layer* before) override;
    void on_layer_prop_changed(c_layer* layer, int code) override;
    void on_hold_changed(bool held) override;

    // Observes the current picture and shows its current layer; the controls call
    // it once they are fully made.
    void follow_current_pic();
    // Shows the layer's property quietly; never called with none.
    virtual void show_layer(c_layer* layer) = 0;
    // The picture's paint manager and current layer, or none.
    c_paint_mgr* mgr() const;
    c_layer* current_layer() const;
    // Enabled unless the picture is held; shows the current layer as it is. The
    // controls call it after sending a change, whatever became of the change.
    void show_true_state();

    c_pic* pic = nullptr; // observed; none at start

private:
    QWidget* m_control;
};

class LayerBlendModeModel : public QAbstractListModel {
    Q_OBJECT
public:
    struct c_item {
        uint32_t key; // the four-character blend key, first character in the lowest byte
        QString label;
    };

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Refills the shown list (the items stay owned by the combo box).
    void show_items(const zk::ptrvector<c_item>& items);

    zk::ptrvector<c_item> shown; // not owning
};

class CLayerBlendModeCtrl : public QComboBox, public c_layer_prop_view {
    Q_OBJECT
public:
    CLayerBlendModeCtrl();
    ~CLayerBlendModeCtrl() override;

    void show_layer(c_layer* layer) override;

    LayerBlendModeModel model;
    LayerBlendModeModel::c_item* pass_item = nullptr; // owned
    zk::ptrvector<LayerBlendModeModel::c_item> items; // owned: the twelve modes

public slots:
    void current_index_changed(int i);
};

class CLayerOpacitySlider : public CSlider, public c_layer_prop_view {
    Q_OBJECT
public:
    CLayerOpacitySlider();

    void show_layer(c_layer* layer) override;
    void on_value_changed() override;
};

class CLayerPropCheck : public QCheckBox, public c_layer_prop_view {
    Q_OBJECT
public:
    // code 5 preserve transparency, 3 group with the layer below, 0 visible;
    // any other code shows unchecked and sets nothing.
    explicit CLayerPropCheck(int code);

    void show_layer(c_layer* layer) override;

    int code = 0;

public slots:
    void state_changed(int state);
};

// The label of a property check box's code (by the Japanese-text flag).
QString layer_prop_label(int code);
