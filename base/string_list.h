#pragma once
// A list of 8-bit text lines, loaded from and saved to plain text files. Reading
// splits at CR, LF or any run of them (a leading break gives one empty first item;
// runs elsewhere give no empty items; a trailing break adds nothing). Saving joins
// the items with CR LF, without a break after the last one. Bytes stand as they are.
#include <string>

#include "base/ptrvector.h"

namespace zk {

class c_string_list {
public:
    class c_item {
    public:
        explicit c_item(std::string t) : text(std::move(t)) {}
        virtual ~c_item() = default;
        std::string text;
    };

    c_string_list() = default;
    virtual ~c_string_list();
    c_string_list(const c_string_list&) = delete;
    c_string_list& operator=(const c_string_list&) = delete;

    int count() const { return items_.size(); }
    std::string at(int i) const { return items_.at(i)->text; }
    void add(const std::string& text);
    int index_of(const std::string& text) const;
    void clear();
    void set_text(const std::string& text);
    std::string text() const;
    // Replaces the items with the file's lines; a missing file leaves them as they are.
    // Throws what load_file throws.
    void load(const std::string& path);
    // Saves through the safe save; see save_file.
    bool save(const std::string& path) const;

private:
    ptrvector<c_item> items_;
};

} // namespace zk
