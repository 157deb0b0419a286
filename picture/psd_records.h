#pragma once
// Records kept from a read layered image file and written back by the writer:
// additional layer information blocks, image resources and alpha channels. In the
// running client they stay empty; the file reader fills them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/bitmap.h"

class c_layer;

// One additional-layer-information block, kept verbatim.
class c_layer_extra_data {
public:
    virtual ~c_layer_extra_data() = default;
    std::string key; // the block's 4-character key as text
    uint32_t size = 0;
    std::vector<uint8_t> bytes;
};

// One image resource block of the file header section.
class c_psd_image_resource {
public:
    virtual ~c_psd_image_resource() = default;
    uint16_t id = 0;
    std::string name;
    std::vector<uint8_t> bytes;
};

// A saved selection channel of the document.
class c_alpha_channel {
public:
    virtual ~c_alpha_channel() = default;
    std::string name;
    std::unique_ptr<zk::c_bitmap<unsigned char>> bitmap;
};

// One channel of a layer record as read from the file.
class c_psd_channel {
public:
    virtual ~c_psd_channel() = default;
    int32_t id = 0;
    uint32_t length = 0;
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    int32_t width = 0;
    uint32_t blend_src = 0, blend_dst = 0;
    std::vector<uint8_t> bytes; // width x height, row by row
    c_layer* owner = nullptr;
};

// The layer record of a read file.
struct c_psd_data {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    uint8_t opacity = 255;
    uint8_t clipping = 0;
    uint8_t flags = 0;
    std::vector<std::unique_ptr<c_psd_channel>> channels;
    c_psd_channel* channel_slots[6] = {}; // ids -1, 0, 1, 2, -2, 3
    struct mask_record {
        uint32_t length = 0;
        int32_t top = 0, left = 0, bottom = 0, right = 0;
        uint8_t default_color = 0;
        uint8_t flags = 0;
        uint8_t pad[2] = {};
    } mask;
    std::vector<uint32_t> blending_ranges;
};
