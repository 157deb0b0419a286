/*
 * Holds a list of heap-allocated text items and converts it to and from one block of text:
 * set_text splits the block at line breaks, text joins the items with CR LF, and load and save
 * pass that block through load_file and save_file.
 */
#include "base/string_list.h"

#include "base/files.h"

namespace zk {

c_string_list::~c_string_list() { items_.delete_all(); }

void c_string_list::add(const std::string& text) { items_.push_back(new c_item(text)); }

int c_string_list::index_of(const std::string& text) const
{
    for (int i = 0; i < items_.size(); ++i)
        if (items_.at(i)->text == text)
            return i;
    return -1;
}

void c_string_list::clear() { items_.delete_all(); }

void c_string_list::set_text(const std::string& text)
{
    clear();
    size_t start = 0, cur = 0;
    const size_t n = text.size();
    // Example: "a\r\n\r\nb\n" gives "a" and "b"; the inner loop skips the whole run of breaks, and
    // the trailing break leaves start at n, so nothing more is added.
    while (cur < n) {
        if (text[cur] == '\r' || text[cur] == '\n') {
            add(text.substr(start, cur - start));
            while (cur < n && (text[cur] == '\r' || text[cur] == '\n'))
                ++cur;
            start = cur;
        } else {
            ++cur;
        }
    }
    if (start < n)
        add(text.substr(start));
}

std::string c_string_list::text() const
{
    std::string out;
    for (int i = 0; i < items_.size(); ++i) {
        if (i)
            out += "\r\n";
        out += items_.at(i)->text;
    }
    return out;
}

void c_string_list::load(const std::string& path)
{
    if (file_exists(path))
        set_text(load_file(path));
}

bool c_string_list::save(const std::string& path) const { return save_file(path, text()); }

} // namespace zk
