#include "chat/chat_image.h"

#include <array>
#include <utility>

#include "chat/chat_log_player.h"
#include "chat/chat_logger.h"
#include "base/dib24.h"
#include "paint/paint_engine.h"
#include "paint/paint_mgr.h"
#include "picture/backend.h"
#include "picture/pic.h"
#include "picture/tiles.h"
#include "platform/flood_trace.h"
#include "protocol/image_cmd.h"
#include "protocol/protocol.h"

// A new image's type is the preset its pictures are made with.
static_assert(int(proto::image_five_layers) == preset_five_layers &&
              int(proto::image_small_folders) == preset_small_folders);
static_assert(proto::pen_move_code == pc_pen_move && proto::pen_moves_code == pc_pen_move5 &&
              proto::clear_code == pc_clear_image && proto::begin_paint_code == pc_begin_paint &&
              proto::end_paint_code == pc_end_paint);

namespace {

proto::PenMove wire_move(float x, float y, float pressure) { return {int(x), int(y), int(pressure)}; }

} // namespace

QString c_chat_image_cmd_pen_move::to_string() const { return proto::pen_move_cmd(wire_move(x, y, pressure)); }

QString c_chat_image_cmd_pen_move5::to_string() const
{
    std::array<proto::PenMove, proto::merged_moves> moves;
    for (int i = 0; i < proto::merged_moves; ++i)
        moves[size_t(i)] = wire_move(x[i], y[i], pressure[i]);
    return proto::pen_moves_cmd(moves);
}

std::unique_ptr<c_chat_image_cmd> parse_image_cmd(int user, const QString& text)
{
    const auto cmd = proto::parse_image_cmd(text);
    if (cmd && cmd->kind == proto::ImageCmdKind::PenMove) {
        auto c = std::make_unique<c_chat_image_cmd_pen_move>(user);
        c->x = float(cmd->moves[0].x);
        c->y = float(cmd->moves[0].y);
        c->pressure = float(cmd->moves[0].pressure);
        return c;
    }
    if (cmd && cmd->kind == proto::ImageCmdKind::PenMoves) {
        auto c = std::make_unique<c_chat_image_cmd_pen_move5>(user);
        for (int i = 0; i < proto::merged_moves; ++i) {
            c->x[i] = float(cmd->moves[size_t(i)].x);
            c->y[i] = float(cmd->moves[size_t(i)].y);
            c->pressure[i] = float(cmd->moves[size_t(i)].pressure);
        }
        return c;
    }
    return std::make_unique<c_chat_image_cmd_s>(user, text);
}

// ---- c_user ---------------------------------------------------------------------------

c_user::c_user() = default;
c_user::~c_user() = default;

c_paint* c_user::paint()
{
    if (!backend)
        backend = std::make_unique<c_paint>();
    return backend.get();
}

// ---- c_chat_image ---------------------------------------------------------------------

std::size_t display_image_bytes(int width, int height)
{
    // With its frame: width + 3 by height + 3 pixels.
    return std::size_t(zk::c_dib24_base::stride_for(width + 3)) * std::size_t(height + 3);
}

c_chat_image::c_chat_image(int local_user, const c_chat_user_directory* users)
    : local_user_id(local_user), users_(users)
{
}

c_chat_image::~c_chat_image() { delete_pics(); }

void c_chat_image::delete_pics()
{
    // The own picture composes the others: forget it first so no picture being
    // deleted renders through one already gone.
    own_pic_ = nullptr;
    own_logger_ = nullptr;
    for (int i = user_pics.size() - 1; i >= 0; --i) {
        c_pic* p = user_pics.at(i);
        user_pics.at(i) = nullptr;
        delete p;
    }
    user_pics.resize(0);
    picture_memory_give(std::exchange(own_display_bytes_, 0));
}

void c_chat_image::release(bool keep_pictures)
{
    if (tab_refs <= 0)
        return;
    if (--tab_refs > 0)
        return;
    tab_open = false;
    pictures_kept = keep_pictures && !user_pics.empty();
    if (pictures_kept)
        return;
    delete_pics();
    cmds.executed = 0;
    cmds.boundary = -1;
}

int c_chat_image::clear_index(int user) const
{
    const auto it = clear_positions_.find(user);
    return it == clear_positions_.end() ? -1 : it->second;
}

void c_chat_image::set_clear_index(int user, int position)
{
    if (user >= 0)
        clear_positions_[user] = position;
}

void c_chat_image::add_cmd(int user, const QString& text)
{
    if (int(cmds.size()) >= max_cmds) {
        zk::flood_trace::shared().event("image_cmd list full:", [&] { return QStringLiteral(" %1").arg(image_id); });
        return;
    }
    cmds.lines.push_back(parse_image_cmd(user, text));
}

void c_chat_image::add_scmd(int user, const QString& text)
{
    if (int(scmds.size()) >= max_cmds) {
        zk::flood_trace::shared().event("image_scmd list full:", [&] { return QStringLiteral(" %1").arg(image_id); });
        return;
    }
    scmds.lines.push_back(std::make_unique<c_chat_image_cmd_s>(user, text));
}

c_pic* c_chat_image::get_user_pic(int user, bool create)
{
    for (c_pic* p : user_pics)
        if (p->user_id() == user)
            return p;
    if (!create)
        return nullptr;
    c_user* u = users_ ? users_->find_user(user) : nullptr;
    if (!u) {
        zk::flood_trace::shared().event("user not found error:", [&] { return QStringLiteral(" %1").arg(user); });
        return nullptr;
    }
    // The size and preset come from the server: check them again before any memory is taken.
    if (!pic_size_ok(width, height) || !is_layer_preset(type)) {
        zk::flood_trace::shared().event("image size error:",
                                        [&] { return QStringLiteral(" %1 %2 %3").arg(width).arg(height).arg(type); });
        return nullptr;
    }
    if (user_pics.size() >= max_user_pics) {
        zk::flood_trace::shared().event("too many users error:", [&] { return QStringLiteral(" %1").arg(user); });
        return nullptr;
    }
    const bool own = user == local_user_id;
    // Only the own picture has a display image: counted like any pixels, it
    // is refused at the limit before anything is made.
    const std::size_t display = own ? display_image_bytes(width, height) : 0;
    picture_memory_take(display);
    std::unique_ptr<c_pic> pic;
    c_chat_logger* logger = nullptr;
    try {
        pic = std::make_unique<c_pic>(u->paint(), 0, width, height, own);
        pic->set_shared_image(this, user);
        pic->setup_layer_preset(type);
        pic->rebuild_layer_tree();
        if (c_paint_engine* e = pic->paint_engine())
            e->use_shared_image_budget();
        if (c_paint_mgr* mgr = pic->paint_mgr()) {
            if (own) {
                logger = new c_chat_logger;
                mgr->set_listener(logger);
            }
            mgr->set_player(new c_chat_log_player(pic->paint_engine()));
        }
        user_pics.push_back(pic.get());
    } catch (...) {
        pic.reset();
        picture_memory_give(display);
        throw;
    }
    if (own) {
        own_pic_ = pic.get();
        own_logger_ = logger;
        own_display_bytes_ = display;
    }
    return pic.release();
}

void c_chat_image::user_logout(int user)
{
    for (c_pic* p : user_pics) {
        if (p->user_id() != user)
            continue;
        // A stroke the user left unfinished (its connection was cut or
        // refused) is dropped, as on every other client: ended and taken back,
        // leaving no step to redo, so the layers hold what they held before
        // it. Every copy replays the same lines up to the logout, so every
        // copy drops the same stroke. Paint of finished strokes still on the
        // paper goes into the layers first.
        c_paint_engine* e = p->paint_engine();
        if (e && e->is_stroke_open()) {
            const c_undo_data* before = e->top_undo_record();
            e->end_paint();
            if (e->top_undo_record() != before) { // the stroke's own step, nothing older
                e->undo();
                e->clear_redo();
            }
        }
        p->refresh_display();
        p->reset_paper();
    }
}
