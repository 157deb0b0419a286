// Brush tips and textures on disk.
//
// Tip shapes and paper textures are image files beside the program, under
// "brush_bitmap/" and "texture/" and one level of sub-folders. The brush manager
// lists them once (scan_folders), keeps one entry per file in name order, and
// loads an entry's image only when the brush engine first needs it.
//
// An entry's name is its file name without the extension, its folder "/" for a
// file directly in the tip or texture folder, else the sub-folder's name. Names
// and folders are 8-bit strings in the local encoding (UTF-8 here).
//
// Names come from brush records that other users send: look-up only ever
// compares against the scanned lists, so a received name never becomes a path.
// Images are decoded by the base image loader, which caps their size before
// allocating; a file that does not decode (0 × 0) counts as failed. Tip images
// are scaled so their shorter side is the tip size (400) where the longer side
// stays below 2000, and their longer side is at most 600.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "base/bitmap.h"
#include "base/string_list.h"

class c_brush_bitmap;
class c_brush_param;

namespace zk {
class c_dib24;
class cx_image;
} // namespace zk

// One tip file.
class c_brush_bitmap_source {
public:
    c_brush_bitmap_source(std::string name, std::string path, std::string folder);
    virtual ~c_brush_bitmap_source();

    // Loads the tip image (once; a missing or undecodable file sets failed).
    void load();

    std::string name;
    std::string path;
    std::string folder;
    std::unique_ptr<c_brush_bitmap> tip;
    bool failed = false;
};

// One texture file.
class c_texture_bitmap {
public:
    c_texture_bitmap(std::string name, std::string path, std::string folder);
    virtual ~c_texture_bitmap();

    // Loads the texture (once; a missing or undecodable file sets failed).
    void load();
    bool has_image() const { return coverage != nullptr && coverage->width > 0 && coverage->height > 0; }

    std::string name;
    std::string path;
    std::string folder;
    int x_mask = 0;
    int y_mask = 0;
    bool power_of_two = true;
    std::unique_ptr<zk::c_bitmap<unsigned char>> coverage; // 255 − first byte of each pixel
    std::unique_ptr<zk::c_bitmap<unsigned char>> plain;    // the first byte itself
    bool failed = false;
};

class c_brush_mgr {
public:
    c_brush_mgr();
    virtual ~c_brush_mgr();

    // Lists the tip and texture folders under the program folder (or root).
    void scan_folders();
    void scan_folders(const QString& root);

    void add_source(const std::string& name, const std::string& path, const std::string& folder);
    void add_texture(const std::string& name, const std::string& path, const std::string& folder);

    // Name and folder equal; else the first of that name in any folder; else the
    // substitutes LEAF1 → NLEAF1 and 槍 → N槍; else none.
    c_brush_bitmap_source* find_source(const std::string& name, const std::string& folder) const;
    // Name and folder equal; else the first of that name in any folder; else none.
    c_texture_bitmap* find_texture(const std::string& name, const std::string& folder) const;

    const std::vector<std::unique_ptr<c_brush_bitmap_source>>& sources() const { return m_sources; }
    const std::vector<std::unique_ptr<c_texture_bitmap>>& textures() const { return m_textures; }
    const zk::c_string_list& tip_folders() const { return m_tip_folders; }
    const zk::c_string_list& texture_folders() const { return m_texture_folders; }

private:
    std::vector<std::unique_ptr<c_brush_bitmap_source>> m_sources;
    std::vector<std::unique_ptr<c_texture_bitmap>> m_textures;
    zk::c_string_list m_tip_folders;
    zk::c_string_list m_texture_folders;
};

// The texture a brush record names, through the given brush manager (the
// application model's when none is given); none without a manager or a match.
c_texture_bitmap* texture_for_param(const c_brush_param* record, const c_brush_mgr* mgr = nullptr);

// Makes dib the image's size and copies every row, top row to top row; a size
// the DIB cannot take leaves it 0 × 0.
void copy_image_to_dib(zk::c_dib24& dib, const zk::cx_image& image);

// Loads an image file into dib scaled by the tip size rule; a missing file
// leaves the DIB unchanged.
void load_tip_image(zk::c_dib24& dib, const std::string& path, int size);

// The smallest power of two ≥ n, minus 1; 0 when n is above 16384.
int texture_wrap_mask(int n);
