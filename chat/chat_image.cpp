#include "chat/chat_image.h"

#include <QDebug>
#include <QStringList>

#include "chat/chat_log_player.h"
#include "chat/chat_logger.h"
#include "paint/paint_engine.h"
#include "paint/paint_mgr.h"
#include "picture/backend.h"
#include "picture/pic.h"
#include "protocol/protocol.h"

// A new image's type is the preset its pictures are made with.
static_assert(int(proto::image_five_layers) == preset_five_layers &&
              int(proto::image_small_folders) == preset_small_folders);

namespace {

// Largest magnitude a float holds exactly as an integer.
constexpr int exact_float_int = 1 << 24;

// The numbers of a pen-move text after its "p@8," or "p@9,". Every field must be
// a number in its plain decimal form that a float holds exactly, so the parsed
// command gives its text back unchanged; otherwise the text stays a text command.
bool read_numbers(const QString& text, int expected, float* out)
{
    const QStringList parts = text.mid(2).split(QLatin1Char(','));
    if (parts.size() != expected + 1)
        return false;
    for (int i = 1; i <= expected; ++i) {
        bool ok = false;
        const int v = parts[i].toInt(&ok);
        if (!ok || v > exact_float_int || v < -exact_float_int || QString::number(v) != parts[i])
            return false;
        out[i - 1] = float(v);
    }
    return true;
}

QString number_text(float v) { return QString::number(qint64(v)); }

} // namespace

QString c_chat_image_cmd_pen_move::to_string() const
{
    return QStringLiteral("p@9,") + number_text(x) + QLatin1Char(',') + number_text(y) + QLatin1Char(',') +
           number_text(pressure);
}

QString c_chat_image_cmd_pen_move5::to_string() const
{
    QString s = QStringLiteral("p@8");
    for (int i = 0; i < 5; ++i)
        s += QLatin1Char(',') + number_text(x[i]) + QLatin1Char(',') + number_text(y[i]) + QLatin1Char(',') +
             number_text(pressure[i]);
    return s;
}

std::unique_ptr<c_chat_image_cmd> parse_image_cmd(int user, const QString& text)
{
    if (text.startsWith(QLatin1String("p@8,"))) {
        float v[15];
        if (read_numbers(text, 15, v)) {
            auto c = std::make_unique<c_chat_image_cmd_pen_move5>(user);
            for (int i = 0; i < 5; ++i) {
                c->x[i] = v[3 * i];
                c->y[i] = v[3 * i + 1];
                c->pressure[i] = v[3 * i + 2];
            }
            return c;
        }
    } else if (text.startsWith(QLatin1String("p@9,"))) {
        float v[3];
        if (read_numbers(text, 3, v)) {
            auto c = std::make_unique<c_chat_image_cmd_pen_move>(user);
            c->x = v[0];
            c->y = v[1];
            c->pressure = v[2];
            return c;
        }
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
}

void c_chat_image::release()
{
    if (tab_refs <= 0)
        return;
    if (--tab_refs > 0)
        return;
    tab_open = false;
    delete_pics();
    cmd_executed = 0;
    cmd_boundary = -1;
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
        qDebug() << "image_cmd list full:" << image_id;
        return;
    }
    cmds.push_back(parse_image_cmd(user, text));
}

void c_chat_image::add_scmd(int user, const QString& text)
{
    if (int(scmds.size()) >= max_cmds) {
        qDebug() << "image_scmd list full:" << image_id;
        return;
    }
    scmds.push_back(std::make_unique<c_chat_image_cmd_s>(user, text));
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
        qDebug() << "user not found error:" << user;
        return nullptr;
    }
    // The size and preset come from the server: check them again before any memory is taken.
    if (!pic_size_ok(width, height) || !is_layer_preset(type)) {
        qDebug() << "image size error:" << width << height << type;
        return nullptr;
    }
    if (user_pics.size() >= max_user_pics) {
        qDebug() << "too many users error:" << user;
        return nullptr;
    }
    const bool own = user == local_user_id;
    auto pic = std::make_unique<c_pic>(u->paint(), 0, width, height, own);
    pic->set_shared_image(this, user);
    pic->setup_layer_preset(type);
    pic->rebuild_layer_tree();
    if (c_paint_mgr* mgr = pic->paint_mgr()) {
        if (own) {
            auto* logger = new c_chat_logger;
            mgr->set_listener(logger);
            own_logger_ = logger;
        }
        mgr->set_player(new c_chat_log_player(pic->paint_engine()));
    }
    if (own)
        own_pic_ = pic.get();
    user_pics.push_back(pic.get());
    return pic.release();
}

void c_chat_image::user_logout(int user)
{
    for (c_pic* p : user_pics) {
        if (p->user_id() != user)
            continue;
        // Paint of finished strokes still on the paper goes into the layers
        // first: only an unfinished stroke is dropped, as on every other client.
        c_paint_engine* e = p->paint_engine();
        if (e && !e->is_stroke_open())
            p->refresh_display();
        p->reset_paper();
    }
}
