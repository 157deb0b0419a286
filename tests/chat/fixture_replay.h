#pragma once
// Replays of one user's paint-log lines (a file of tests/chat/data/diverging/,
// one line per command without the user prefix) on a peer's picture of a
// shared image, as a viewer's image tab plays them: the shared-image layer
// budget on, the paper let go at every end of a stroke. What the viewer's
// display does meanwhile is the replay's mode: nothing (a late joiner that
// never repaints), a repaint of the whole display every n lines, or a save
// every n lines (every picture's paper written back, then the display
// brought up to date). Every replay of one file must end in the same state
// (replay_state): the layer list with its properties, the bytes of every
// raster layer, the selection, and the lines refused and why. The state is
// also taken at checkpoints between strokes, so a difference shows near
// where it starts.
#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "chat/chat_image.h"
#include "chat/chat_log_player.h"
#include "chat/chat_model.h"
#include "core_app.h"
#include "paint/paint_engine.h"
#include "paint/paint_mgr.h"
#include "paint/pic_link.h"
#include "picture/layer.h"
#include "picture/pic.h"
#include "picture/tiles.h"
#include "sim/picture_digest.h"

namespace fixture_replay {

// One file of paint-log lines and the picture it was made on.
struct fixture {
    const char* file; // in tests/chat/data/diverging/
    int width;
    int height;
    int preset;
};

// What the viewer's display does while the lines replay.
struct display_mode {
    const char* name;
    int repaint_every = 0; // lines between whole-display repaints; 0: never
    int save_every = 0;    // lines between saves of the image; 0: never
};

inline const display_mode never{"never repainted"};
inline const display_mode repaint_each_line{"repainted after every line", 1, 0};
inline const display_mode repaint_97{"repainted every 97 lines", 97, 0};
inline const display_mode save_97{"saved every 97 lines", 0, 97};

inline QStringList read_lines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// What every copy of the picture must agree on, one readable line per item:
// the current layer and the selection flag, per layer its properties and a
// hash of each raster tile that holds data (a folder's own tiles are display
// state, left out), then a hash of the selection mask. Reads what the layers
// hold now: the caller writes the paper back first or takes it between
// strokes.
inline QStringList picture_state(c_pic* pic)
{
    QStringList out = picture_description(pic);
    QCryptographicHash sel(QCryptographicHash::Md5);
    add_selection(sel, pic);
    out << QStringLiteral("selection ") + QString::fromLatin1(sel.result().toHex());
    return out;
}

struct checkpoint {
    int line = 0; // lines played before it
    QStringList state;
};

struct replay_state {
    QStringList refused;             // "line N: ..." for every line refused, in order
    std::vector<checkpoint> between; // states between strokes, every checkpoint_every lines or so
    QStringList end;                 // the state after the last line, the paper written back
    int lines = 0;
};

// The shared image of a viewer (user 1) and the painter (user 0) whose
// picture replays the file.
class viewer {
public:
    explicit viewer(const fixture& f)
    {
        zk_test::core_app();
        install_paint_engine();
        model_.local_user_id = 1;
        model_.update_user(0, QStringLiteral("painter"), true, 7, 0);
        model_.update_user(1, QStringLiteral("viewer"), true, 7, 0);
        image_ = model_.update_image(0, 7, f.width, f.height, QStringLiteral("fixture"), f.preset);
        own_ = image_->get_user_pic(1, true);
        pic_ = image_->get_user_pic(0, true);
        player_ = dynamic_cast<c_chat_log_player*>(pic_->paint_mgr()->player());
    }

    c_pic* pic() const { return pic_; }
    c_pic* own() const { return own_; }
    c_chat_log_player* player() const { return player_; }
    c_chat_image* image() const { return image_; }

    // One line as the image tab plays a peer's line; a refusal is added to
    // `refused` with the line's number (from 1).
    void play(const QString& line, int number, QStringList& refused)
    {
        c_paint_engine* e = pic_->paint_engine();
        const int budget = e->budget_refusals();
        const int memory = player_->memory_refusals();
        const int ended = player_->end_paint_count();
        if (!player_->play(line, false))
            refused << QStringLiteral("line %1: rejected").arg(number);
        if (e->budget_refusals() != budget)
            refused << QStringLiteral("line %1: %2").arg(number).arg(e->budget_refusal_reason());
        if (player_->memory_refusals() != memory)
            refused << QStringLiteral("line %1: memory").arg(number);
        if (player_->end_paint_count() != ended)
            pic_->reset_paper(); // the tab lets a peer's paper go at the end of each stroke
    }

    // The display shows every tile again (what a view's redraw asks for).
    void repaint()
    {
        for (int ty = 0; ty < own_->tiles_y(); ++ty)
            for (int tx = 0; tx < own_->tiles_x(); ++tx)
                own_->update_display_tile(tx, ty, 0);
    }

    // What saving the whole image does before it writes the file.
    void save()
    {
        for (c_pic* p : image_->user_pics)
            p->refresh_display();
        repaint();
    }

private:
    c_chat_model model_;
    c_chat_image* image_ = nullptr;
    c_pic* own_ = nullptr;
    c_pic* pic_ = nullptr;
    c_chat_log_player* player_ = nullptr;
};

// Replays the lines in the mode; `stop_after` > 0 ends after that many lines.
// Checkpoints are taken at the first line boundary outside a stroke after
// every `checkpoint_every` lines.
inline replay_state replay(const fixture& f, const QStringList& lines, const display_mode& mode,
                           int checkpoint_every = 500, int stop_after = 0)
{
    replay_state r;
    viewer v(f);
    c_paint_engine* e = v.pic()->paint_engine();
    int next_checkpoint = checkpoint_every;
    const int n = stop_after > 0 ? std::min<int>(stop_after, int(lines.size())) : int(lines.size());
    for (int i = 0; i < n; ++i) {
        v.play(lines[i], i + 1, r.refused);
        const int played = i + 1;
        if (mode.repaint_every > 0 && played % mode.repaint_every == 0)
            v.repaint();
        if (mode.save_every > 0 && played % mode.save_every == 0)
            v.save();
        if (checkpoint_every > 0 && played >= next_checkpoint && !e->is_stroke_open()) {
            r.between.push_back({played, picture_state(v.pic())});
            next_checkpoint = played + checkpoint_every;
        }
    }
    e->flush_paper();
    r.end = picture_state(v.pic());
    r.lines = n;
    return r;
}

// Where two replays first differ, in words; empty when they agree.
inline std::string first_difference(const replay_state& a, const replay_state& b)
{
    const auto lists = [](const QStringList& x, const QStringList& y, const std::string& what) -> std::string {
        for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
            const QString p = i < x.size() ? x[i] : QStringLiteral("(none)");
            const QString q = i < y.size() ? y[i] : QStringLiteral("(none)");
            if (p != q)
                return what + ", item " + std::to_string(i) + ":\n  " + p.left(400).toStdString() + "\n  " +
                       q.left(400).toStdString();
        }
        return {};
    };
    for (size_t i = 0; i < std::min(a.between.size(), b.between.size()); ++i) {
        if (a.between[i].line != b.between[i].line)
            return "checkpoints at lines " + std::to_string(a.between[i].line) + " / " +
                   std::to_string(b.between[i].line);
        const std::string d =
            lists(a.between[i].state, b.between[i].state, "state after line " + std::to_string(a.between[i].line));
        if (!d.empty())
            return d;
    }
    if (std::string d = lists(a.refused, b.refused, "refused lines"); !d.empty())
        return d;
    return lists(a.end, b.end, "state at the end");
}

} // namespace fixture_replay
