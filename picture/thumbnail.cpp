// Layer thumbnails: a small 24-bit image of each layer over white, brought up to
// date in time slices. Each picture tile maps to an n x n block of the thumbnail
// (n from thumbnail_scale); each thumbnail pixel stands for a cell of f x f
// picture pixels, f = 64 / n. Level 1 takes one sample per cell, level 2 the
// average of a grid of samples (step 1, 2 when f > 8, 4 when f > 16). Work is
// tracked per layer tile, so only tiles changed since the last pass are sampled.
#include <algorithm>

#include "picture/pic.h"
#include "platform/clock.h"

int thumbnail_scale(int tiles_x, int tiles_y)
{
    const int m = std::min(tiles_x, tiles_y);
    for (int n = 1; n <= 31; ++n)
        if (n * m > 80)
            return n;
    return 32;
}

void c_layer::make_thumbnail()
{
    const int n = thumbnail_scale(tiles_x(), tiles_y());
    m_data->thumb_scale = n;
    const int w = tiles_x() * n, h = tiles_y() * n;
    if (m_data->thumb && m_data->thumb->width() == w && m_data->thumb->height() == h)
        return;
    m_data->thumb = std::make_unique<zk::c_dib24>();
    m_data->thumb->create(w, h);
    m_data->thumb_level = 0;
    // A new image holds nothing yet: every tile is sampled again.
    m_data->tiles_info->for_each([](c_layer_tile_info& i) { i.thumb_level = 0; });
}

void c_layer::ensure_thumbnail()
{
    const zk::c_dib24* t = m_data->thumb.get();
    const int n = m_data->thumb_scale;
    if (!t || n <= 0 || t->width() / n != tiles_x() || t->height() / n != tiles_y())
        make_thumbnail();
}

void thumbnail_sample(uint8_t* out, const c_tile* tile, int c, int r, int f, int level)
{
    const int x0 = c * f, y0 = r * f;
    const_tile_ref ref(tile);
    int sum[3] = {0, 0, 0};
    int count = 0;
    auto add = [&](int x, int y) {
        const uint8_t* p = ref.pixel(x, y);
        const int a = p[3];
        for (int k = 0; k < 3; ++k)
            sum[k] += (p[k] * a >> 8) + (255 - a);
        ++count;
    };
    if (level == 1) {
        add(x0, y0);
    } else {
        const int s = f > 16 ? 4 : f > 8 ? 2 : 1;
        for (int j = 0; j < f; j += s)
            for (int i = 0; i < f; i += s)
                add(x0 + i, y0 + j);
    }
    for (int k = 0; k < 3; ++k)
        out[k] = uint8_t(count ? sum[k] / count : 255);
}

void thumbnail_tile(c_layer* layer, int tx, int ty, int level)
{
    c_layer_tile_info* info = layer->tile_info(tx, ty);
    zk::c_dib24* img = layer->data()->thumb.get();
    const int n = layer->data()->thumb_scale;
    if (!info || info->thumb_level >= uint32_t(level) || !img || n <= 0)
        return;
    const int f = tile_size / n;
    const c_tile* tile = layer->shown_tile(tx, ty);
    const bool data = tile_has_data(tile);
    for (int r = 0; r < n; ++r) {
        uint8_t* out = img->pixel(tx * n, ty * n + r);
        for (int c = 0; c < n; ++c, out += 3) {
            if (data)
                thumbnail_sample(out, tile, c, r, f, level);
            else
                out[0] = out[1] = out[2] = 255;
        }
    }
    info->thumb_level = uint32_t(level);
}

void thumbnail_layer(c_layer* layer, uint32_t deadline, bool* done, int level)
{
    if (!layer)
        return;
    layer->ensure_thumbnail();
    c_layer_data* d = layer->data();
    if (d->thumb_level >= uint32_t(level) || !d->thumb || d->thumb->width() == 0)
        return;
    for (int ty = 0; ty < layer->tiles_y(); ++ty) {
        for (int tx = 0; tx < layer->tiles_x(); ++tx)
            thumbnail_tile(layer, tx, ty, level);
        if (zk::deadline_passed(zk::now_ms(), deadline)) {
            if (done)
                *done = false;
            return;
        }
    }
    if (c_pic* pic = layer->pic())
        pic->for_each_observer([&](c_pic_ui* ui) { ui->on_layer_thumbnail_changed(layer); });
    d->thumb_level = uint32_t(level);
}

void c_pic::update_layer_thumbnails(uint32_t deadline, bool* done, int level)
{
    for (int i = 0; i < layer_count(); ++i) {
        if (!zk::deadline_passed(zk::now_ms(), deadline))
            thumbnail_layer(layer(i), deadline, done, level);
        else if (done)
            *done = false;
    }
}
