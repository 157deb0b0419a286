#pragma once
// The PSD reader: turns an 8-bit RGB layered document into a new picture with its
// layers, folders, layer masks, resolution and current layer. It reads what the
// writer produces and more: raw and PackBits channels, masks, blending ranges and
// foreign additional-layer-information blocks (kept with the layer when longer
// than 1200 bytes). The merged image is not read.
//
// The file is treated as hostile. Every read is bounded by the block it belongs
// to (psd_input), and errors are thrown as C strings:
//   "error"  wrong signature, version, size, depth or colour mode; colour mode
//            data not empty; a block, a section or a channel running past its
//            enclosing end; a rectangle side negative or above 30000; more than
//            56 channels in a record; a negative PackBits row count; a PackBits
//            row that does not consume exactly its count or does not produce
//            exactly its width; a section type above 3; reading past the end;
//            a picture larger than its file could hold (see below).
//   "nop"    a compression other than raw (0) and PackBits (1); a layer mask
//            block of any length but 0 and 20 (a block that also holds the real
//            user mask, 36 bytes, included).
// Decisions on sizes taken from the file:
//   - Picture sides are 1..30000 by the format and at most the picture model's
//     limit; the file must also be long enough to hold the merged image of that
//     size at its smallest (raw or PackBits), so that a short file cannot make
//     the reader build a huge picture.
//   - The layer count must fit the section at 46 bytes per record at least, and
//     the layers' tile grids together may have at most 4 tile records for each
//     byte of the file (any file whose merged image is present passes this with
//     768 layers and more) and at most 2^24 in all (about 1.5 GB of tile records
//     and bookkeeping: 256 layers at the largest picture size, 1898 at 6000 x 6000,
//     the format's 32767 at 1024 x 1024), so that a small file cannot make the
//     reader build millions of empty tiles.
//   - A layer record without any colour or transparency channel gets no pixels
//     (a missing transparency channel alone still makes the rectangle opaque).
//   - Raw channel data must be present in full before it is allocated; PackBits
//     rows are decoded one at a time, and only the part of a channel that lies on
//     the picture's tile grid is kept, so memory follows the picture, not the
//     rectangle a record claims.
//   - Each channel's data is read within its declared length and the reader then
//     moves on by that length.
//   - A PackBits header of -128 is a no-op.
// An "lsct" block of 12 bytes or more carries a signature and a key after the
// section type; the key "pass" marks a pass-through folder.
// Masks: tiles that the mask rectangle covers get buffers (pixels of such a tile
// outside the rectangle take the default colour); tiles outside stay without a
// buffer, so the mask's default colour applies there. A mask channel without a
// mask record (no rectangle, no default colour) is skipped and no mask is made.
// An unsupported colour mode goes to the debug output as "対応していないモード"
// before "error" is thrown (a library routine shows no message box; its caller
// reports the error).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/ptrvector.h"
#include "base/string_list.h"
#include "picture/psd_input.h"
#include "picture/psd_records.h"
#include "picture/psd_writer.h"

namespace zk {
class c_read_stream;
}
class c_paint;
class c_pic;
class c_layer;

inline constexpr int psd_max_channels = 56;

// Base of file readers: the input stream (not owned).
class c_loader {
public:
    explicit c_loader(zk::c_read_stream* source) : stream(source) {}
    virtual ~c_loader() = default;
    c_loader(const c_loader&) = delete;
    c_loader& operator=(const c_loader&) = delete;

    zk::c_read_stream* stream;
};

class c_psd_loader : public c_loader {
public:
    ~c_psd_loader() override;

    // Everything after the header: colour mode data, resources, layers.
    void load();
    // Hands the picture to the caller (none after the first call).
    std::unique_ptr<c_pic> take_picture();

    c_pic* picture() const { return m_pic.get(); }

protected:
    c_psd_loader(c_paint* paint, zk::c_read_stream* stream, psd_input& in);

    // Additional layer information of a layer up to `end`.
    virtual void read_additional_info(c_layer* layer, int64_t end);
    // Stores a layer's pixels and mask into its tiles.
    virtual void store_layer(c_layer* layer);
    virtual void store_color_tile(c_layer* layer, int tx, int ty) = 0;
    virtual void store_mask_tile(c_layer* layer, int tx, int ty);
    // A new empty layer on the paint and picture.
    virtual c_layer* create_layer() = 0;

    c_paint* m_paint;
    std::unique_ptr<c_pic> m_pic;
    psd_input& m_in;
    psd_progress m_progress;
    zk::ptrvector<c_layer> m_layers; // in file order, not owning
    zk::c_string_list m_alpha_names; // names of resource 1006 (not used further)
    int m_current_index = -1;

private:
    void read_resources();
    void read_layer_info(int64_t end);
    void read_layer_record(c_layer* layer);
    void read_mask_data(c_psd_data& rec);
    void read_blending_ranges(c_psd_data& rec);
    void read_channel_data(c_layer* layer, c_psd_channel& ch);
};

class c_psd_loader_rgb : public c_psd_loader {
public:
    // Creates the picture (type 0, with a display image) of the given size.
    c_psd_loader_rgb(c_paint* paint, zk::c_read_stream* stream, psd_input& in, int width, int height);
    ~c_psd_loader_rgb() override;

protected:
    void store_color_tile(c_layer* layer, int tx, int ty) override;
    c_layer* create_layer() override;
};

// True when layer_count layers of tiles_per_layer tiles each may be made for a
// file of file_bytes bytes (see the decisions above).
bool psd_layer_records_fit(int64_t layer_count, int64_t tiles_per_layer, int64_t file_bytes);

// Reads a whole document and returns the new picture. Exceptions (C strings)
// propagate after the reader and the half-built picture have been destroyed.
std::unique_ptr<c_pic> load_psd(c_paint* paint, zk::c_read_stream* stream);

// Checks the header and makes the reader for its colour mode.
std::unique_ptr<c_psd_loader> psd_read_header(c_paint* paint, zk::c_read_stream* stream, psd_input& in);
