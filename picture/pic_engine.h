#pragma once
// The link between a picture and its paint engine.
//
// Every picture owns a paint engine and a paint manager. They are built by the
// paint library, which sits above this one, through a maker it installs once at
// start-up (set_pic_engine_maker). The picture owns the link and deletes it
// before its data; the link deletes the manager, then the engine. Without a
// maker a picture has no engine: refresh flushes no paper and the engine
// accessors answer none.
#include <memory>

class c_pic;
class c_paint_engine;
class c_paint_mgr;

class c_pic_engine_link {
public:
    virtual ~c_pic_engine_link() = default;
    virtual c_paint_engine* engine() = 0;
    virtual c_paint_mgr* mgr() = 0;
    // Writes the paper's changed tiles into the current layer (start of every refresh).
    virtual void flush_paper() = 0;
    // Lets the paper give its image memory back (c_pic::reset_paper).
    virtual void release_paper_image() = 0;
    // Records the "saved" mark in the undo history (c_pic::mark_saved).
    virtual void push_saved_mark() = 0;
    // The layer presets set the engine's coordinate scale.
    virtual void set_coord_scale(double scale) = 0;
};

using pic_engine_maker = std::unique_ptr<c_pic_engine_link> (*)(c_pic& pic);

// Installs the maker used by every picture constructed afterwards (none: no engine).
void set_pic_engine_maker(pic_engine_maker maker);
pic_engine_maker current_pic_engine_maker();
