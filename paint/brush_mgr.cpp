/*
 * Turns the tip and texture folders into the brush manager's entry lists and loads each entry's
 * image when asked. scan_folders runs scan_one over brush_bitmap/ and then texture/, and scan_one
 * hands each image file to add_source or add_texture. Those append one entry per file and record
 * its folder once. An entry's load decodes its file, and once failed is set, later calls return at
 * once. Look-ups compare names and folders only against these lists, trying an exact match first
 * and then the name alone.
 */
#include "paint/brush_mgr.h"

#include <algorithm>

#include "base/cx_image.h"
#include "base/dib24.h"
#include "base/dir_draw.h"
#include "base/files.h"
#include "paint/app_services.h"
#include "paint/brush_param.h"
#include "paint/brush_tip.h"
#include "platform/app_dir.h"

namespace {

// The name of a file without its extension (everything before the last ".").
std::string strip_extension(const std::string& file)
{
    // rfind takes the last dot, so "a.b.png" gives "a.b", and a name without a dot is returned
    // whole.
    const size_t dot = file.rfind('.');
    return dot == std::string::npos ? file : file.substr(0, dot);
}

// index_of below 0 means absent, so each folder is listed once, in the order it was first seen.
void add_folder_once(zk::c_string_list& list, const std::string& folder)
{
    if (list.index_of(folder) < 0)
        list.add(folder);
}

// dir must end in "/" because paths are built by concatenation; add receives name, full path and
// folder, with folder "/" for top-level files.
template <class Add>
void scan_one(const std::string& dir, Add add)
{
    // Top level first (".bmp" then ".png"), then each sub-folder in name order.
    zk::c_string_list files;
    // Both patterns append to one list, so every .bmp file comes before every .png file.
    zk::list_files(dir + "*.bmp", nullptr, &files);
    zk::list_files(dir + "*.png", nullptr, &files);
    for (int i = 0; i < files.count(); ++i)
        add(strip_extension(files.at(i)), dir + files.at(i), std::string("/"));
    zk::c_string_list folders;
    // Only folders are collected here, and only one level down is scanned: files in a sub-folder's
    // own sub-folders are not listed.
    zk::list_files(dir + "*", &folders, nullptr);
    for (int f = 0; f < folders.count(); ++f) {
        const std::string sub = folders.at(f);
        zk::c_string_list sub_files;
        zk::list_files(dir + sub + "/*.bmp", nullptr, &sub_files);
        zk::list_files(dir + sub + "/*.png", nullptr, &sub_files);
        for (int i = 0; i < sub_files.count(); ++i)
            add(strip_extension(sub_files.at(i)), dir + sub + "/" + sub_files.at(i), sub);
    }
}

} // namespace

// Each row copies width × 3 bytes, so the image must already be 24 bits per pixel, which is why
// callers call to_24bpp first; when create fails, nothing is copied.
void copy_image_to_dib(zk::c_dib24& dib, const zk::cx_image& image)
{
    if (!dib.create(image.width(), image.height()))
        return;
    for (int y = 0; y < image.height(); ++y)
        std::copy_n(image.pixel(0, y), size_t(image.width()) * 3, dib.pixel(0, y));
}

// Example: n = 300 doubles p through 1, 2, … 512 and returns 511; n = 256 returns 255; n of 0 or 1
// returns 0; n = 16384 returns 16383.
int texture_wrap_mask(int n)
{
    if (n > 16384)
        return 0;
    int p = 1;
    while (p < n && p < 30000)
        p *= 2;
    return p - 1;
}

void load_tip_image(zk::c_dib24& dib, const std::string& path, int size)
{
    if (!zk::file_exists(path))
        return;
    zk::cx_image image;
    image.load(path);
    const int64_t w = image.width();
    const int64_t h = image.height();
    const int64_t m = std::min(w, h);
    // A zero side means the image did not decode, so the DIB is made 0 × 0 and callers treat that
    // as failure.
    if (m <= 0) {
        dib.create(0, 0);
        return;
    }
    // The products are 64-bit, so w × size cannot overflow; example: 200 × 300 with size 400 gives
    // m = 200, sw = 400 and sh = 600.
    const int64_t sw = w * size / m;
    const int64_t sh = h * size / m;
    // This branch is taken when either side is below size, which enlarges the image so its shorter
    // side equals size, unless that would reach 2000 on a side.
    if ((w < size || h < size) && sw < 2000 && sh < 2000) {
        zk::cx_image scaled;
        if (image.resample(int(sw), int(sh), &scaled)) {
            scaled.to_24bpp();
            copy_image_to_dib(dib, scaled);
        } else {
            dib.create(0, 0);
        }
        return;
    }
    // Otherwise the longer side is cut to max_brush_size × 1.5 when it is larger, keeping the
    // aspect ratio and truncating both sides.
    const double L = double(std::max(w, h));
    const double T = max_brush_size * 1.5;
    int64_t nw = w, nh = h;
    if (L > T) {
        nw = int64_t(double(w) * T / L);
        nh = int64_t(double(h) * T / L);
    }
    // nw differs from w only when the image was shrunk, and the positive checks skip an image so
    // thin that one side truncates to 0.
    if (nw != w && nw > 0 && nh > 0) {
        zk::cx_image scaled;
        if (image.resample(int(nw), int(nh), &scaled)) {
            scaled.to_24bpp();
            copy_image_to_dib(dib, scaled);
        } else {
            dib.create(0, 0);
        }
        return;
    }
    // No scaling applies here, so the image is converted in place and copied at full size.
    image.to_24bpp();
    copy_image_to_dib(dib, image);
}

// ---------------------------------------------------------------- entries

c_brush_bitmap_source::c_brush_bitmap_source(std::string n, std::string p, std::string f)
    : name(std::move(n)), path(std::move(p)), folder(std::move(f))
{
}

c_brush_bitmap_source::~c_brush_bitmap_source() = default;

// The tip is decoded at max_brush_size; a successful load is not guarded, so calling again
// rebuilds the tip.
void c_brush_bitmap_source::load()
{
    if (failed)
        return;
    if (!zk::file_exists(path)) {
        failed = true;
        return;
    }
    zk::c_dib24 dib;
    load_tip_image(dib, path, int(max_brush_size));
    if (dib.width() <= 0 || dib.height() <= 0) {
        failed = true; // a file that does not decode is no tip
        return;
    }
    tip = std::make_unique<c_brush_bitmap>(dib);
}

c_texture_bitmap::c_texture_bitmap(std::string n, std::string p, std::string f)
    : name(std::move(n)), path(std::move(p)), folder(std::move(f))
{
}

c_texture_bitmap::~c_texture_bitmap() = default;

void c_texture_bitmap::load()
{
    if (failed)
        return;
    if (!zk::file_exists(path)) {
        failed = true;
        return;
    }
    // Both bitmaps are dropped first, so a later failure leaves them null and has_image returns
    // false.
    coverage.reset();
    plain.reset();
    zk::c_dib24 dib;
    zk::load_image_file(dib, path);
    const int w = dib.width();
    const int h = dib.height();
    if (w <= 0 || h <= 0) {
        failed = true;
        return;
    }
    coverage = std::make_unique<zk::c_bitmap<unsigned char>>(w, h);
    plain = std::make_unique<zk::c_bitmap<unsigned char>>(w, h);
    for (int y = 0; y < h; ++y) {
        const uint8_t* src = dib.pixel(0, y);
        unsigned char* c = coverage->pixel(0, y);
        unsigned char* p = plain->pixel(0, y);
        for (int x = 0; x < w; ++x) {
            // Only the first byte of each 3-byte pixel is read; coverage holds its inverse and
            // plain holds it as is.
            c[x] = uint8_t(255 - src[3 * x]);
            p[x] = src[3 * x];
        }
    }
    // Example: 256 × 256 gives masks 255 and 255, so power_of_two is true; 300 × 256 gives x_mask
    // 511, so it is false; a side above 16384 gives mask 0, which is also false.
    x_mask = texture_wrap_mask(w);
    y_mask = texture_wrap_mask(h);
    power_of_two = (x_mask + 1 == w) && (y_mask + 1 == h);
}

// ---------------------------------------------------------------- c_brush_mgr

c_brush_mgr::c_brush_mgr() = default;

c_brush_mgr::~c_brush_mgr() = default;

void c_brush_mgr::scan_folders() { scan_folders(app_dir_path()); }

void c_brush_mgr::scan_folders(const QString& root)
{
    // Names and folders are converted with toLocal8Bit here and in texture_for_param, so scanned
    // strings and record strings compare in the same encoding.
    const std::string base = root.toLocal8Bit().toStdString();
    scan_one(base + "/brush_bitmap/",
             [this](const std::string& n, const std::string& p, const std::string& f) { add_source(n, p, f); });
    scan_one(base + "/texture/",
             [this](const std::string& n, const std::string& p, const std::string& f) { add_texture(n, p, f); });
}

void c_brush_mgr::add_source(const std::string& name, const std::string& path, const std::string& folder)
{
    // The same name in two folders yields two entries; find_entry's name-only pass returns
    // whichever was scanned first.
    m_sources.push_back(std::make_unique<c_brush_bitmap_source>(name, path, folder));
    add_folder_once(m_tip_folders, folder);
}

void c_brush_mgr::add_texture(const std::string& name, const std::string& path, const std::string& folder)
{
    m_textures.push_back(std::make_unique<c_texture_bitmap>(name, path, folder));
    add_folder_once(m_texture_folders, folder);
}

namespace {

// The first pass needs name and folder to match; the second takes the first entry with that name
// in list order.
template <class Entry>
Entry* find_entry(const std::vector<std::unique_ptr<Entry>>& list, const std::string& name, const std::string& folder)
{
    for (const auto& e : list) {
        if (e->name == name && e->folder == folder)
            return e.get();
    }
    for (const auto& e : list) {
        if (e->name == name)
            return e.get();
    }
    return nullptr;
}

} // namespace

c_brush_bitmap_source* c_brush_mgr::find_source(const std::string& name, const std::string& folder) const
{
    if (c_brush_bitmap_source* s = find_entry(m_sources, name, folder))
        return s;
    // The substitute is searched with an empty folder, so in practice it resolves through the
    // name-only pass to the first entry with that name.
    if (name == "LEAF1")
        return find_entry(m_sources, std::string("NLEAF1"), std::string());
    if (name == "槍")
        return find_entry(m_sources, std::string("N槍"), std::string());
    return nullptr;
}

c_texture_bitmap* c_brush_mgr::find_texture(const std::string& name, const std::string& folder) const
{
    return find_entry(m_textures, name, folder);
}

c_texture_bitmap* texture_for_param(const c_brush_param* record, const c_brush_mgr* mgr)
{
    // A null record, or no manager given and none from app_brush_mgr, returns nullptr before any
    // look-up.
    if (!record)
        return nullptr;
    if (!mgr)
        mgr = app_brush_mgr();
    if (!mgr)
        return nullptr;
    return mgr->find_texture(record->texture_bitmap.toLocal8Bit().toStdString(),
                             record->texture_dir.toLocal8Bit().toStdString());
}
