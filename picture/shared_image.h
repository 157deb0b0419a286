#pragma once
// What a picture needs of the shared image it belongs to (the chat client's
// shared image implements it). A picture of a shared image renders through the
// image's own picture (the local user's), whose display composes every picture
// of the image's list: each picture whole in list order, or level by level when
// the layer preset has levels.
#include "base/ptrvector.h"

class c_pic;

class c_shared_image {
public:
    virtual ~c_shared_image() = default;
    // The local user's picture in this image; none until there is one.
    virtual c_pic* own_pic() const = 0;
    // One picture per drawing user in creation order, the own picture among them.
    virtual const zk::ptrvector<c_pic>& pic_list() const = 0;
};
