#pragma once
// The random painters open strokes on whatever is current. The paint engine
// refuses a layer stroke (it throws a C string) when no layer of the picture's
// list is current: nothing to paint on, which they meet and go past. Any other
// refusal is a fault, and goes on as an exception that names it.
#include <stdexcept>
#include <string>

#include "picture/layer.h"
#include "picture/pic.h"

namespace zk_test {

// Whether no layer of the picture's list is current.
inline bool nothing_to_paint_on(const c_pic* p) { return p->index_of(p->current_layer()) < 0; }

// Runs `paint` (a stroke, from its begin_paint on): true when it ran, false when
// the engine refused it with nothing to paint on. A refusal with a layer
// current throws std::runtime_error naming the layer.
template <class Paint>
bool paint_unless_nothing_to_paint_on(const c_pic* p, Paint&& paint)
{
    const bool nothing = nothing_to_paint_on(p);
    try {
        paint();
    } catch (const char* e) {
        if (nothing)
            return false;
        const c_layer* l = p->current_layer();
        std::string blend;
        for (uint32_t k = l->blend_key(); k; k >>= 8)
            blend += char(k & 0xff);
        throw std::runtime_error(std::string("the paint engine refused a stroke (\"") + e + "\") on the layer \"" +
                                 l->name() + "\" (blend \"" + blend + "\")");
    }
    return true;
}

} // namespace zk_test
