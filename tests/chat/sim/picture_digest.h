#pragma once
// A digest of everything a user's picture holds that every client must agree
// on: the layers in order with their properties and tile bytes, the current
// layer and the selection.
#include <QCryptographicHash>
#include <QString>

#include "picture/layer.h"
#include "picture/pic.h"
#include "picture/tiles.h"

inline QString picture_digest(c_pic* pic)
{
    pic->refresh_display(); // the paper's changes into the layers
    QCryptographicHash h(QCryptographicHash::Sha1);
    auto add_int = [&](qint64 v) { h.addData(QByteArrayView(reinterpret_cast<const char*>(&v), sizeof v)); };
    add_int(pic->layer_count());
    add_int(pic->index_of(pic->current_layer()));
    for (c_layer* l : pic->layers()) {
        h.addData(QByteArray::fromStdString(l->name()));
        for (qint64 v : {qint64(l->section()), qint64(l->is_visible()), qint64(l->opacity()), qint64(l->blend_key()),
                         qint64(l->is_clipping()), qint64(l->protects_transparency()), qint64(l->is_pass_through()),
                         qint64(l->group)})
            add_int(v);
        for (int ty = 0; ty < pic->tiles_y(); ++ty)
            for (int tx = 0; tx < pic->tiles_x(); ++tx) {
                const c_tile* t = l->get_tile(tx, ty);
                const bool data = tile_has_data(t);
                add_int(data);
                if (data)
                    h.addData(QByteArrayView(reinterpret_cast<const char*>(t->data()), rgba8_tile_bytes));
            }
    }
    add_int(pic->data()->selection_flag);
    if (auto* sel = pic->work_bitmap())
        for (int y = 0; y < pic->height(); ++y)
            h.addData(QByteArrayView(reinterpret_cast<const char*>(sel->pixel(0, y)), pic->width()));
    return QString::fromLatin1(h.result().toHex());
}
