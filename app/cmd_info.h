#pragma once
// The command table: one entry per command with its id, its name (Shift-JIS,
// used only by the key file) and up to three key bindings. Built from the
// built-in rows, then overridden and extended by the key file "config/key.txt"
// under the program folder, and written back to that file when destroyed.
//
// The key file is Shift-JIS text, one command a line: the id minus 0x8000 in
// decimal, a blank, the name, then " {" binding "} " for each binding; lines
// joined by CR LF. It is outside input, so reading is bounded: a file over
// max_key_file_size is ignored, a line whose id does not fit 16 bits or that
// holds no number is skipped, and no read runs past the end of a line.
// Writing replaces the file only when the new one is complete; a failed write
// is traced, never thrown.
#include <string>
#include <string_view>

#include "app/cmd_binding.h"
#include "base/ptrvector.h"

// Command groups: the high byte of the id; 0xXXFF belongs to none.
bool is_file_cmd(int id);   // 0x82
bool is_edit_cmd(int id);   // 0x83
bool is_84_cmd(int id);     // 0x84
bool is_layer_cmd(int id);  // 0x85
bool is_select_cmd(int id); // 0x86
bool is_view_cmd(int id);   // 0x8B
bool is_tool_cmd(int id);   // 0x8C
bool is_window_cmd(int id); // 0x8D
bool is_8e_cmd(int id);     // 0x8E
bool is_color_cmd(int id);  // 0x90
bool is_a0_cmd(int id);     // 0xA0

// Key-file numbers are ids minus this.
inline constexpr int cmd_id_base = 0x8000;

class c_cmd_info {
public:
    virtual ~c_cmd_info() = default;
    int id = 0;
    std::string name; // Shift-JIS; may be empty
    cmd_binding bindings[3];
};

class c_cmd_info_list {
public:
    static constexpr int builtin_count = 138;
    static constexpr long long max_key_file_size = 1 << 20;

    // The built-in rows, then the key file beside the program.
    c_cmd_info_list();
    // Writes the key file, then deletes the entries.
    virtual ~c_cmd_info_list();
    c_cmd_info_list(const c_cmd_info_list&) = delete;
    c_cmd_info_list& operator=(const c_cmd_info_list&) = delete;

    // The entry with this id (appended when there is none) gets the name and the
    // three bindings.
    void add(int id, const std::string& name, cmd_binding b1, cmd_binding b2, cmd_binding b3);
    c_cmd_info* find(int id) const;

    // Reads the key file at path over the table; nothing when it is missing or
    // too large.
    void load();
    // Replaces the key file; false (and a trace) when it could not be written.
    bool save() const;

    // One key-file line read over the table (skipped when broken).
    void read_line(std::string_view line);
    // The key-file lines of the entries with a name, in table order.
    std::string key_file_text() const;

    const cmd_modifiers alt_mods{1, 0, 0};
    const cmd_modifiers ctrl_mods{0, 0, 1};
    const cmd_modifiers shift_mods{0, 1, 0};
    const cmd_binding no_binding;
    zk::ptrvector<c_cmd_info> infos;
    std::string path; // the key file
};
