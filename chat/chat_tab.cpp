/*
 * Replays a shared image's received commands on its users' pictures and shows its chat lines, for
 * one open tab. exec_cmds first runs pending s-commands (clear positions), then plays commands
 * from cmds.executed on, each in its sender's picture, within a time budget per call, so it is
 * called again until the lists are drained. The own paint manager stays held until the history up
 * to the boundary has been replayed. Out-of-memory refusals are counted for a one-time notice, and
 * a recorder gets a frame whenever a user's stroke ends.
 */
#include "chat/chat_tab.h"

#include <QDebug>

#include <algorithm>
#include <new>

#include "chat/chat_image.h"
#include "chat/chat_log_player.h"
#include "chat/chat_model.h"
#include "paint/paint_mgr.h"
#include "picture/pic.h"
#include "platform/clock.h"
#include "platform/flood_trace.h"
#include "protocol/image_cmd.h"
#include "protocol/protocol.h"

namespace {

// Null when there is no picture, no paint manager, or its player is not a chat log player.
c_chat_log_player* player_of(c_pic* pic)
{
    c_paint_mgr* mgr = pic ? pic->paint_mgr() : nullptr;
    return mgr ? dynamic_cast<c_chat_log_player*>(mgr->player()) : nullptr;
}

} // namespace

QString chat_log_line(const QString& user_name, const QString& text)
{
    return proto::shown_name(user_name) + QStringLiteral(": ") + proto::shown_text(text, chat_line_shown_chars) +
           QLatin1Char('\n');
}

c_chat_tab::c_chat_tab(c_chat_image* image, const c_chat_model* model, bool started)
    : m_image(image), m_model(model), m_started(started)
{
    // The reference is taken first, so the catch below can give it back when making the own
    // picture throws.
    m_image->add_ref();
    try {
        if (!m_image->get_user_pic(m_model->local_user_id, true))
            qDebug() << "create image error";
    } catch (...) {
        m_image->release(); // no destructor runs for a tab never made
        throw;
    }
    update_hold();
}

c_chat_tab::~c_chat_tab() { release(); }

void c_chat_tab::release(bool keep_pictures)
{
    // The destructor calls release too; the flag makes an earlier explicit release the only one.
    if (m_released)
        return;
    m_released = true;
    m_image->release(keep_pictures);
}

void c_chat_tab::start()
{
    m_started = true;
    update_hold();
}

bool c_chat_tab::history_replayed() const
{
    const c_cmd_stream& s = m_image->cmds;
    // True only once started, the boundary is known and replay has reached it; with boundary 100,
    // executed 100 gives true and executed 99 false.
    return m_started && s.boundary >= 0 && s.executed >= s.boundary;
}

bool c_chat_tab::busy() const
{
    c_paint_mgr* mgr = pic_paint_mgr(own_pic());
    return mgr && mgr->held();
}

void c_chat_tab::update_hold()
{
    // The own paint manager is held while the history is still being replayed and let go once it
    // is.
    if (c_paint_mgr* mgr = pic_paint_mgr(own_pic()))
        mgr->set_held(!history_replayed());
}

void c_chat_tab::show_replayed_chat()
{
    const c_chat_image& im = *m_image;
    // Only commands already replayed are scanned, so chat lines appear in server order up to the
    // replay point.
    const int n = std::min(im.cmds.executed, int(im.cmds.size()));
    for (int p = 0; p < n; ++p) {
        const auto* s = dynamic_cast<const c_chat_image_cmd_s*>(im.cmds[size_t(p)].get());
        // Only text commands can be chat lines; pen moves are skipped.
        const auto cmd = s ? proto::parse_image_cmd(s->text) : std::nullopt;
        if (cmd && cmd->kind == proto::ImageCmdKind::Chat)
            show_chat(s->user_id, cmd->body);
    }
}

c_pic* c_chat_tab::own_pic() const { return m_released ? nullptr : m_image->own_pic(); }

bool c_chat_tab::stroke_open() const
{
    c_paint_mgr* mgr = pic_paint_mgr(own_pic());
    return mgr && mgr->is_painting();
}

void c_chat_tab::exec_scmds()
{
    c_chat_image& im = *m_image;
    const uint32_t deadline = zk::now_ms() + replay_budget_ms;
    while (im.scmds.executed < int(im.scmds.size())) {
        // The position advances before the command runs, so each s-command is looked at once;
        // texts that are not a clear s-command are passed over silently.
        const c_chat_image_cmd* c = im.scmds[size_t(im.scmds.executed++)].get();
        if (auto* s = dynamic_cast<const c_chat_image_cmd_s*>(c)) {
            if (const auto position = proto::parse_clear_scmd(s->text))
                im.set_clear_index(c->user_id, *position);
        } else {
            zk::flood_trace::shared().event("unknown scmd");
        }
        // The deadline is checked after each s-command, so every call makes progress even with a
        // tiny budget.
        if (zk::deadline_passed(zk::now_ms(), deadline))
            break;
    }
}

bool c_chat_tab::exec_cmds(bool paused)
{
    if (paused || m_released || !m_started)
        return false;
    // S-commands run first so the clear positions are in place before the commands are played.
    exec_scmds();
    c_chat_image& im = *m_image;
    // Until the count reply of the opening gives the boundary, no command can be
    // told history or live: replaying now would take the local user's earlier
    // commands for live ones and leave them out of the rebuilt own picture.
    if (im.cmds.boundary < 0)
        return false;
    // The starting position lets the call report whether anything was played.
    const int e0 = im.cmds.executed;
    const uint32_t deadline = zk::now_ms() + replay_budget_ms;
    // The display composes each tile the commands changed once, after them,
    // not at every refresh of every stroke.
    // (The own picture is looked up again after them: nothing here replaces
    // it, but nothing is left pointing at one that went.)
    struct display_hold {
        c_chat_image& image;
        explicit display_hold(c_chat_image& im) : image(im)
        {
            if (c_pic* own = image.own_pic())
                own->hold_display(true);
        }
        ~display_hold()
        {
            if (c_pic* own = image.own_pic())
                own->hold_display(false);
        }
    };
    {
        const display_hold hold(im);
        while (im.cmds.executed < int(im.cmds.size())) {
            // Advanced before playing: a command that throws counts as executed and is not tried
            // again.
            const int p = im.cmds.executed++;
            try {
                play(p);
            } catch (const std::bad_alloc&) {
                // No memory for a picture or its command: the command is refused
                // and the replay goes on.
                ++m_memory_refusals;
                zk::flood_trace::shared().event("out of memory: an image command was refused");
            }
            // Checked after each command, so at least one command is played per call.
            if (zk::deadline_passed(zk::now_ms(), deadline))
                break;
        }
    }
    // Composing happens after the hold has been lifted, once for all commands of this call.
    if (c_pic* own = im.own_pic()) {
        try {
            own->compose_held_display();
        } catch (const std::bad_alloc&) {
            // The display shows less until it composes again; the replay goes on.
            zk::flood_trace::shared().event("out of memory: the display was not composed");
        }
    }
    // Replay may just have reached the boundary, which releases the own paint manager.
    update_hold();
    // False tells the caller the call played nothing, for example when all commands were already
    // executed.
    return im.cmds.executed != e0;
}

void c_chat_tab::play(int p)
{
    c_chat_image& im = *m_image;
    const c_chat_image_cmd* c = im.cmds[size_t(p)].get();
    const int u = c->user_id;
    // Positions before the boundary came from the history the tab opened on; the rest arrived
    // live.
    const bool history = p < im.cmds.boundary;
    // The local user's live commands are already on the own picture, painted locally, so playing
    // them again would draw them twice.
    const bool own_live = u == m_model->local_user_id && !history;

    if (auto* s = dynamic_cast<const c_chat_image_cmd_s*>(c)) {
        const auto cmd = proto::parse_image_cmd(s->text);
        // Unparseable texts are dropped; only those headed as chat lines are traced.
        if (!cmd) {
            if (proto::image_cmd_head(s->text) == proto::ImageCmdKind::Chat)
                zk::flood_trace::shared().event("image_cmd message error");
            return;
        }
        switch (cmd->kind) {
        case proto::ImageCmdKind::Chat: show_chat(u, cmd->body); break;
        case proto::ImageCmdKind::Paint:
        case proto::ImageCmdKind::PenMove:
        case proto::ImageCmdKind::PenMoves:
            // Pen moves that parse arrive as their own commands: a text is played as its line.
            if (own_live)
                return;
            if (c_pic* pic = im.get_user_pic(u, true))
                if (c_chat_log_player* player = player_of(pic)) {
                    // Counts taken before playing show whether this line ended a stroke and how
                    // many memory refusals it caused.
                    const int ended = player->end_paint_count(), refused = player->memory_refusals();
                    player->play(cmd->body.toString(), false);
                    m_memory_refusals += player->memory_refusals() - refused;
                    // Another user's picture lets its paper go after each finished stroke; the own
                    // picture keeps its paper.
                    if (player->end_paint_count() != ended && u != m_model->local_user_id)
                        pic->reset_paper();
                    after_paint(u);
                }
            break;
        case proto::ImageCmdKind::Logout: im.user_logout(u); break;
        }
        return;
    }
    if (own_live)
        return;
    // get_user_pic may throw std::bad_alloc, which exec_cmds catches and counts as a refusal.
    c_chat_log_player* player = player_of(im.get_user_pic(u, true));
    if (!player)
        return;
    const int refused = player->memory_refusals();
    if (auto* m = dynamic_cast<const c_chat_image_cmd_pen_move*>(c)) {
        player->pen_move(m->x, m->y, m->pressure, -1);
    } else if (auto* m5 = dynamic_cast<const c_chat_image_cmd_pen_move5*>(c)) {
        for (int i = 0; i < 5; ++i)
            player->pen_move(m5->x[i], m5->y[i], m5->pressure[i], -1);
    }
    // Only the refusals this command caused are added.
    m_memory_refusals += player->memory_refusals() - refused;
}

bool c_chat_tab::take_memory_notice()
{
    // The notice is given once per tab, the first time a refusal has been counted.
    if (m_memory_refusals == 0 || m_memory_noticed)
        return false;
    m_memory_noticed = true;
    return true;
}

void c_chat_tab::show_chat(int u, QStringView body)
{
    c_user* user = m_model->find_user(u);
    if (!user) {
        // A chat line from an unknown user is traced and not shown.
        zk::flood_trace::shared().event("user not found:", [&] { return QStringLiteral(" %1").arg(u); });
        return;
    }
    const QString line = chat_log_line(user->name, proto::unescape_text(body));
    if (add_log_text) {
        add_log_text(line);
    } else {
        // Without a callback the newest line goes first; the cut ends at the last line break
        // before the limit, so only whole lines stay, and with no break there the whole log is
        // emptied.
        chat_log.prepend(line);
        if (chat_log.size() > chat_log_max_chars)
            chat_log.truncate(chat_log.lastIndexOf(QLatin1Char('\n'), chat_log_max_chars - 1) + 1);
    }
}

void c_chat_tab::after_paint(int user)
{
    // Without a recorder no frame is written, but strokes are still counted by the player.
    if (!recorder)
        return;
    // create is false: no picture is made just to check for a frame.
    c_chat_log_player* player = player_of(m_image->get_user_pic(user, false));
    if (!player)
        return;
    // A user starts at 0 ended strokes on first use.
    int& framed = m_framed[user];
    // One frame per call, however many strokes the line ended.
    if (player->end_paint_count() > framed) {
        framed = player->end_paint_count();
        recorder->write_frame();
    }
}
