/*
 * Connects each picture to a paint engine: install_paint_engine registers make_link as the picture
 * engine maker. Each link owns one engine built on its picture and a paint manager built on that
 * engine, and the picture reaches both through the link's overrides.
 */
#include "paint/pic_link.h"

#include "paint/paint_engine.h"
#include "paint/paint_mgr.h"
#include "picture/pic.h"
#include "picture/pic_engine.h"

namespace {

class c_paint_engine_link : public c_pic_engine_link {
public:
    // engine_ is declared first, so it is built before mgr_ takes engine_.get().
    explicit c_paint_engine_link(c_pic& pic)
        : engine_(std::make_unique<c_paint_engine>(&pic)), mgr_(std::make_unique<c_paint_mgr>(engine_.get()))
    {
    }
    c_paint_engine* engine() override { return engine_.get(); }
    c_paint_mgr* mgr() override { return mgr_.get(); }
    void flush_paper() override { engine_->flush_paper(); }
    // The paper of an open stroke holds work not yet written back: it stays.
    void release_paper_image() override
    {
        if (!engine_->is_stroke_open())
            engine_->paper()->clear_image();
    }
    void push_saved_mark() override { engine_->push_saved_marker(); }
    void set_coord_scale(double scale) override { engine_->coord_scale = scale; }

private:
    std::unique_ptr<c_paint_engine> engine_;
    std::unique_ptr<c_paint_mgr> mgr_; // goes before the engine
};

std::unique_ptr<c_pic_engine_link> make_link(c_pic& pic) { return std::make_unique<c_paint_engine_link>(pic); }

} // namespace

void install_paint_engine() { set_pic_engine_maker(&make_link); }
