#pragma once
// Observer of one picture. Observers are added to and removed from a picture
// (c_pic::add_observer / remove_observer) and are never owned by it; every
// operation is empty by default and called in the order the observers were added.
class c_layer;
class c_sub_path;

class c_pic_ui {
public:
    virtual ~c_pic_ui() = default;
    virtual void on_pic_redrawn() {}                              // after a full display refresh
    virtual void on_path_removed(c_sub_path*, int, bool) {}       // a sub-path is going away
    virtual void on_layer_prop_changed(c_layer*, int /*code*/) {} // 0 visible, 1 opacity, 2 blend mode,
                                                                  // 3 grouped with the layer below,
                                                                  // 5 preserve transparency
    virtual void on_folder_state_changed(c_layer*) {}
    virtual void on_layer_added(c_layer*) {}
    virtual void on_layer_removed(c_layer*) {}
    virtual void on_layers_moved(c_layer*) {}
    virtual void on_layer_thumbnail_changed(c_layer*) {}
    virtual void on_pic_cleared() {}
    virtual void on_selection_changed() {}
    virtual void on_current_layer_changed(c_layer* /*now*/, c_layer* /*before*/) {}
    // The picture's paint manager began (true) or ended a hold: while held, every
    // command a local user starts is refused.
    virtual void on_hold_changed(bool /*held*/) {}
};
