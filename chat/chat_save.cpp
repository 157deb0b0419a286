// Saving a shared image: the image log (the layout the relay server reads and
// writes: a Qt data stream, big-endian, version 20, the users with a null pass,
// one image block with every received command as its wire text) and the
// layered PSD of every user's picture.
#include <QDataStream>

#include <algorithm>
#include <memory>

#include "base/dib24.h"
#include "base/save_device.h"
#include "chat/chat_client.h"
#include "chat/chat_image.h"
#include "chat/chat_model.h"
#include "base/ui_text.h"
#include "picture/layer.h"
#include "picture/pic.h"
#include "picture/psd_writer.h"

namespace {

constexpr qint32 image_log_version = 20;

bool failed(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

// A picture whose layer list lends other pictures' layers; the list is emptied
// before the picture goes, whatever happened meanwhile.
class borrowed_layers {
public:
    explicit borrowed_layers(std::unique_ptr<c_pic> pic) : m_pic(std::move(pic)) {}
    ~borrowed_layers() { m_pic->layers().resize(0); }
    borrowed_layers(const borrowed_layers&) = delete;
    borrowed_layers& operator=(const borrowed_layers&) = delete;
    c_pic* pic() const { return m_pic.get(); }

private:
    std::unique_ptr<c_pic> m_pic;
};

} // namespace

void c_chat_client::write_image(QDataStream& out, const c_chat_image& image) const
{
    out << qint32(image.type) << qint32(image.width) << qint32(image.height) << qint32(image.owner_id)
        << qint32(image.image_id) << image.name << qint32(image.cmds.size());
    for (const auto& c : image.cmds)
        out << qint32(c->user_id) << c->to_string();
}

bool c_chat_client::write_image_log(const QString& path, c_chat_image* image, QString* error) const
{
    if (!image)
        return failed(error, QStringLiteral("no image"));
    QString why;
    const bool saved = zk::save_data_stream(
        path,
        [&](QDataStream& out) {
            out << image_log_version << qint32(m_model->users.size());
            for (const auto& u : m_model->users)
                out << u->name << QString() << qint32(u->id);
            out << qint32(1);
            write_image(out, *image);
        },
        why);
    return saved || failed(error, why);
}

QString c_chat_client::unreplayed_note(const c_chat_image* image) const
{
    const c_chat_tab* tab = image ? find_tab(image) : nullptr;
    if (!tab || tab->history_replayed())
        return QString();
    const int total = std::max(image->cmds.boundary, int(image->cmds.size()));
    return ui_text("The image's history has not been replayed in full yet (%1 of %2 commands): "
                   "the file holds only what is shown now.",
                   "画像の履歴はまだすべて再生されていません（%2 個中 %1 個）。保存したファイルには"
                   "いま表示されている分だけが入っています。")
        .arg(image->cmds.executed)
        .arg(total);
}

bool c_chat_client::save_image(const QString& path, c_chat_image* image, QString* error, save_scope scope)
{
    replay_pause pause(*this);
    c_pic* own = image ? image->own_pic() : nullptr;
    if (!own)
        return failed(error, QStringLiteral("no picture"));
    const QString not_written = ui_text("the file could not be written", "保存できませんでした");
    if (scope == save_scope::own_picture) {
        own->refresh_display();
        return save_psd(own, path.toStdString()) || failed(error, not_written);
    }
    // Every picture's paper goes into its layers, and the own display is brought
    // up to date: the merged image of the file is a copy of it.
    for (c_pic* p : image->user_pics)
        p->refresh_display();
    for (int ty = 0; ty < own->tiles_y(); ++ty)
        for (int tx = 0; tx < own->tiles_x(); ++tx)
            own->update_display_tile(tx, ty, 0);

    borrowed_layers temp(std::make_unique<c_pic>(own->paint(), 0, own->width(), own->height(), true));
    c_pic* t = temp.pic();
    for (int level = 0; level <= own->highest_level(); ++level)
        for (c_pic* p : image->user_pics)
            for (c_layer* l : p->layers())
                if (l->group == level)
                    t->layers().push_back(l);
    zk::c_dib24* from = pic_display_image(own);
    zk::c_dib24* to = pic_display_image(t);
    if (from && to)
        zk::c_dib24_base::copy_rect(to, from, 0, 0, from->width(), from->height());
    if (!save_psd(t, path.toStdString()))
        return failed(error, not_written);
    return true;
}
