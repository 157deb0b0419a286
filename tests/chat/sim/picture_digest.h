#pragma once
// A digest of everything a user's picture holds that every client must agree
// on: the layers in order with their properties and tile bytes, the current
// layer and the selection. A folder's tiles are left out: the renderer keeps
// the folder's composite there, made whenever a display shows it, so they say
// when a client last drew, not what the picture holds.
#include <QCryptographicHash>
#include <QString>
#include <QStringList>

#include "picture/layer.h"
#include "picture/pic.h"
#include "picture/tiles.h"

// The selection mask, row by row, into a hash.
inline void add_selection(QCryptographicHash& h, c_pic* pic)
{
    QByteArray row(pic->width(), '\0');
    for (int y = 0; y < pic->height(); ++y) {
        pic->selection().read_row(0, y, pic->width(), reinterpret_cast<uint8_t*>(row.data()));
        h.addData(row);
    }
}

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
        if (l->section() != section_normal)
            continue;
        for (int ty = 0; ty < pic->tiles_y(); ++ty)
            for (int tx = 0; tx < pic->tiles_x(); ++tx) {
                const c_tile* t = l->find_tile(tx, ty);
                const bool data = tile_has_data(t);
                add_int(data);
                if (data)
                    h.addData(QByteArrayView(reinterpret_cast<const char*>(t->data()), rgba8_tile_bytes));
            }
    }
    add_int(pic->data()->selection_flag);
    add_selection(h, pic);
    return QString::fromLatin1(h.result().toHex());
}

// The same as readable lines, for finding where two pictures differ: the
// current layer and the selection flag, then per layer its properties and a
// checksum of each allocated tile.
inline QStringList picture_description(c_pic* pic)
{
    QStringList out;
    out << QStringLiteral("current %1 sel %2")
               .arg(pic->index_of(pic->current_layer()))
               .arg(pic->data()->selection_flag);
    for (c_layer* l : pic->layers()) {
        QString t = QStringLiteral("%1 sec %2 vis %3 op %4 key %5 clip %6 pt %7 pass %8 grp %9:")
                        .arg(QString::fromStdString(l->name()))
                        .arg(l->section())
                        .arg(l->is_visible())
                        .arg(l->opacity())
                        .arg(l->blend_key())
                        .arg(l->is_clipping())
                        .arg(l->protects_transparency())
                        .arg(l->is_pass_through())
                        .arg(l->group);
        for (int ty = 0; ty < pic->tiles_y() && l->section() == section_normal; ++ty)
            for (int tx = 0; tx < pic->tiles_x(); ++tx)
                if (tile_has_data(l->find_tile(tx, ty))) {
                    const QByteArray bytes(reinterpret_cast<const char*>(l->find_tile(tx, ty)->data()),
                                           rgba8_tile_bytes);
                    t += QStringLiteral(" %1,%2:").arg(tx).arg(ty) +
                         QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().left(8));
                }
        out << t;
    }
    return out;
}
