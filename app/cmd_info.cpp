/*
 * Builds the command table, keeps it in step with the Shift-JIS key file, and sorts command ids
 * into groups by their high byte. The constructor adds each built-in row through add, then load
 * passes every file line to read_line, which parses it and calls add again. A file line therefore
 * replaces the name and all three bindings of the built-in entry with the same id, or appends a
 * new entry. key_file_text writes the same line format that read_line parses, and the destructor
 * saves before it frees the entries that add allocated.
 */
#include "app/cmd_info.h"

#include <QFile>
#include <QStringEncoder>
#include <exception>

#include "app/app.h"
#include "base/files.h"
#include "base/string_list.h"
#include "base/strings.h"
#include "base/trace.h"
#include "platform/app_dir.h"

namespace {

// Accepts ids from high·256 up to high·256 + 0xFE. For high 0x82 that is 0x8200 … 0x82FE, and
// 0x82FF fails the strict upper test.
bool in_group(int id, int high) { return id >= (high << 8) && id < (high << 8) + 0xFF; }

// A Shift-JIS lead byte: its trail byte belongs to the same character.
bool is_sjis_lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// Turns a UTF-8 literal into Shift-JIS bytes, so built-in names are held and saved in the same
// encoding as names read back from the key file.
std::string to_shift_jis(const char* utf8)
{
    QStringEncoder enc("Shift_JIS");
    const QByteArray b = enc.encode(QString::fromUtf8(utf8));
    return std::string(b.constData(), size_t(b.size()));
}

} // namespace

bool is_file_cmd(int id) { return in_group(id, 0x82); }
bool is_edit_cmd(int id) { return in_group(id, 0x83); }
bool is_84_cmd(int id) { return in_group(id, 0x84); }
bool is_layer_cmd(int id) { return in_group(id, 0x85); }
bool is_select_cmd(int id) { return in_group(id, 0x86); }
bool is_view_cmd(int id) { return in_group(id, 0x8B); }
bool is_tool_cmd(int id) { return in_group(id, 0x8C); }
bool is_window_cmd(int id) { return in_group(id, 0x8D); }
bool is_8e_cmd(int id) { return in_group(id, 0x8E); }
bool is_color_cmd(int id) { return in_group(id, 0x90); }
bool is_a0_cmd(int id) { return in_group(id, 0xA0); }

// Each built-in row gets only its first binding. The second and third start empty until a key-file
// line supplies them.
c_cmd_info_list::c_cmd_info_list()
{
    const cmd_modifiers ALT = alt_mods, CTRL = ctrl_mods, SHIFT = shift_mods;
    (void)ALT;
    const cmd_binding none = no_binding;
    struct row {
        int id;
        const char* name;
        cmd_binding binding;
    };
    // Row order is the order in which entries are appended, and so the order key_file_text writes
    // them. Rows with an empty name get their bindings but are never written to the key file.
    const row rows[] = {
        {0x8201, "新規作成...", CTRL + 'N'},
        {0x8202, "開く...", CTRL + 'O'},
        {0x8203, "保存", CTRL + 'S'},
        {0x8204, "名前を付けて保存...", (CTRL | SHIFT) + 'S'},
        {0x8212, "次のページ", CTRL + vk::page_down},
        {0x8213, "前のページ", CTRL + vk::page_up},
        {0x8D80, "スタート", none},
        {0x8D81, "レイアウト", none},
        {0x8211, "環境設定", CTRL + 'K'},
        {0x8208, "閉じる", CTRL + 'W'},
        {0x8301, "取り消し", CTRL + 'Z'},
        {0x8302, "やり直し", (CTRL | SHIFT) + 'Z'},
        {0x8312, "切り取り", CTRL + 'X'},
        {0x8311, "コピー", CTRL + 'C'},
        {0x8313, "貼り付け", CTRL + 'V'},
        {0x8325, "貼り付け 透明度付き", none},
        {0x8314, "消去", cmd_binding(0, 0, 0, vk::del)},
        {0x8324, "変形 拡大縮小回転", none},
        {0x8601, "すべて選択", CTRL + 'A'},
        {0x8602, "選択解除", CTRL + 'D'},
        {0x8603, "選択範囲を反転", (CTRL | SHIFT) + 'I'},
        {0x830A, "塗りつぶし", CTRL + 'F'},
        {0x8613, "選択範囲表示", CTRL + 'H'},
        {0x8610, "選択範囲を拡張", none},
        {0x8611, "選択範囲を縮小", none},
        {0x8630, "選択範囲を拡張1pixel", none},
        {0x8631, "選択範囲を縮小1pixel", none},
        {0x9012, "ブラシサイズ 縮小", cmd_binding("[")},
        {0x9011, "ブラシサイズ 拡大", cmd_binding("]")},
        {0x9022, "スポイト スクリーン", cmd_binding("@")},
        {0x9029, "スポイト アクティブレイヤ", CTRL + "@"},
        {0x8D07, "ブラシセット表示切り替え", cmd_binding(0, 0, 0, vk::f1 + 3)},
        {0x8D01, "ブラシ表示切り替え", cmd_binding(0, 0, 0, vk::f1 + 4)},
        {0x8D03, "色表示切り替え", cmd_binding(0, 0, 0, vk::f1 + 5)},
        {0x8D02, "レイヤー表示切り替え", cmd_binding(0, 0, 0, vk::f1 + 6)},
        {0x8D04, "ナビゲーター表示切り替え", cmd_binding(0, 0, 0, vk::f1 + 7)},
        {0x8D06, "", cmd_binding(0, 0, 0, vk::tab)},
        {0x8D11, "custom1表示切り替え", none},
        {0x8D12, "custom2表示切り替え", none},
        {0x8D13, "custom3表示切り替え", none},
        {0x8D14, "custom4表示切り替え", none},
        {0x8D21, "key設定表示", none},
        {0x8D31, "レイアウト保存1", none},
        {0x8D32, "レイアウト保存2", none},
        {0x8D33, "レイアウト保存3", none},
        {0x8D34, "レイアウト保存4", none},
        {0x8D41, "レイアウト読み込み1", none},
        {0x8D42, "レイアウト読み込み2", none},
        {0x8D43, "レイアウト読み込み3", none},
        {0x8D44, "レイアウト読み込み4", none},
        {0x8B03, "新規タブ", none},
        {0x8B30, "スクロール ←", cmd_binding(0, 0, 0, vk::left)},
        {0x8B31, "スクロール →", cmd_binding(0, 0, 0, vk::right)},
        {0x8B32, "スクロール ↑", cmd_binding(0, 0, 0, vk::up)},
        {0x8B33, "スクロール ↓", cmd_binding(0, 0, 0, vk::down)},
        {0x8318, "", CTRL + vk::left},
        {0x8319, "", CTRL + vk::right},
        {0x8316, "", CTRL + vk::up},
        {0x8317, "", CTRL + vk::down},
        {0x8B12, "ズームイン", cmd_binding(0, 0, 0, vk::page_up)},
        {0x8B13, "ズームアウト", cmd_binding(0, 0, 0, vk::page_down)},
        {0x8B18, "カーソルを中心にズームイン", none},
        {0x8B19, "カーソルを中心にズームアウト", none},
        {0x8B28, "カーソルを中心に左右反転", none},
        {0x8B29, "カーソルを中心に上下反転", none},
        {0x8B48, "カーソルを中心に180°回転", none},
        {0x8B14, "等倍", cmd_binding(0, 0, 0, vk::num0 + 1)},
        {0x8B41, "回転 CCW", cmd_binding("/")},
        {0x8B40, "回転 CW", cmd_binding("\x81\x5f")},
        {0x8B43, "回転 大 CCW", SHIFT + "/"},
        {0x8B42, "回転 大 CW", SHIFT + "\x81\x5f"},
        {0x8B45, "カーソルを中心に回転 CCW", none},
        {0x8B44, "カーソルを中心に回転 CW", none},
        {0x8B47, "カーソルを中心に回転 大 CCW", none},
        {0x8B46, "カーソルを中心に回転 大 CW", none},
        {0x8B15, "全体表示", SHIFT + vk::home},
        {0x8B16, "全体表示 0°", cmd_binding(0, 0, 0, vk::home)},
        {0x8B17, "回転リセット", none},
        {0x8B24, "定規", CTRL + 'R'},
        {0x8B25, "定規 軸変更", cmd_binding(0, 0, 0, 'S')},
        {0x8501, "新規レイヤー", (CTRL | SHIFT) + 'N'},
        {0x8513, "新規レイヤー(1bit)", none},
        {0x8514, "新規レイヤー(8bit)", none},
        {0x8516, "レイヤー色変更", none},
        {0x8520, "下のレイヤーとグループ化", CTRL + 'G'},
        {0x8521, "グループ解除", (CTRL | SHIFT) + 'G'},
        {0x8504, "下のレイヤーと結合", CTRL + 'E'},
        {0x8552, "乾燥", cmd_binding(0, 0, 0, 'A')},
        {0x8502, "レイヤーを複製", CTRL + 'J'},
        {0x8538, "現在のレイヤーのみ表示", cmd_binding(0, 0, 0, 'N')},
        {0x8551, "上のレイヤー", none},
        {0x8550, "下のレイヤー", none},
        {0x850A, "レイヤー消去", cmd_binding(0, 0, 0, vk::backspace)},
        {0x8C01, "ブラシツール", cmd_binding(0, 0, 0, 'B')},
        {0x8C02, "消しゴムツール", cmd_binding(0, 0, 0, 'E')},
        {0x8C03, "選択ブラシツール", cmd_binding(0, 0, 0, 'C')},
        {0x8C04, "選択消しゴムツール", cmd_binding(0, 0, 0, 'Q')},
        {0x8C10, "スポイトツール", cmd_binding(0, 0, 0, 'I')},
        {0x8C20, "バケツツール", cmd_binding(0, 0, 0, 'K')},
        {0x8C21, "自動選択ツール", cmd_binding(0, 0, 0, 'W')},
        {0x8C22, "投げ縄ツール", cmd_binding(0, 0, 0, 'L')},
        {0x8C24, "グラデーションツール", none},
        {0x8C23, "矩形選択ツール", cmd_binding(0, 0, 0, 'M')},
        {0x8CA1, "ブラシ フリーハンド", SHIFT + 'F'},
        {0x8CA2, "ブラシ 直線", SHIFT + 'L'},
        {0x8CA3, "ブラシ 連続直線", none},
        {0x8CA5, "ブラシ 楕円", SHIFT + 'E'},
        {0x8CA6, "ブラシ 矩形", SHIFT + 'R'},
        {0x8C30, "手のひらツール", none},
        {0x8C31, "ズームツール", none},
        {0x8C32, "回転ツール", cmd_binding(0, 0, 0, 'R')},
        {0x8C40, "移動ツール", none},
        {0x8C60, "コマ割りガイドツール", none},
        {0x9021, "描画色・背景色切り替え", cmd_binding(0, 0, 0, 'X')},
        {0x9023, "描画色を黒・背景色を白に変更", cmd_binding(0, 0, 0, 'D')},
        {0x9050, "透明色切り替え", none},
        {0x9051, "前景色 背景色 リンク", none},
        {0x8B20, "左右反転", cmd_binding(0, 0, 0, 'H')},
        {0x8B21, "上下反転", cmd_binding(0, 0, 0, 'V')},
        {0x8B22, "キャンバス アンチエイリアス ON/OFF", SHIFT + 'A'},
        {0x8B26, "キャンバス 高画質 ON/OFF", none},
        {0x8B27, "キャンバス 高画質2 ON/OFF", none},
        {0x8B23, "次のビュー", none},
        {0x8B50, "回転対称 中心", none},
        {0x8B51, "左右対称 軸", none},
        {0x8B52, "カーソルの位置を回転対称の中心に設定", none},
        {0x8B53, "カーソルの位置を左右対称の軸に設定", none},
        {0x9031, "ブラシ濃度10%", none},
        {0x9032, "ブラシ濃度20%", none},
        {0x9033, "ブラシ濃度30%", none},
        {0x9034, "ブラシ濃度40%", none},
        {0x9035, "ブラシ濃度50%", none},
        {0x9036, "ブラシ濃度60%", none},
        {0x9037, "ブラシ濃度70%", none},
        {0x9038, "ブラシ濃度80%", none},
        {0x9039, "ブラシ濃度90%", none},
        {0x9040, "ブラシ濃度100%", none},
        {0x905A, "ベクター 自動選択解除ON/OFF", (CTRL | SHIFT) + 'V'},
    };
    // Adding or removing a row requires changing builtin_count, or the build fails here.
    static_assert(std::size(rows) == builtin_count);
    for (const row& r : rows)
        add(r.id, to_shift_jis(r.name), r.binding, none, none);

    // The key file sits at config/key.txt under the folder app_dir_path returns.
    path = to_std_string(app_dir_path() + "/config/key.txt");
    // Loading after the built-ins lets a file line with a built-in id override that entry in
    // place. Unknown ids are appended after the built-in rows.
    load();
}

c_cmd_info_list::~c_cmd_info_list()
{
    // Saving comes first because it reads the entries that delete_all then frees. The entries were
    // allocated with new in add.
    save();
    infos.delete_all();
}

void c_cmd_info_list::add(int id, const std::string& name, cmd_binding b1, cmd_binding b2, cmd_binding b3)
{
    // An existing id keeps its place in the table, so overriding it never reorders the saved file.
    c_cmd_info* info = find(id);
    if (!info) {
        info = new c_cmd_info;
        info->id = id;
        infos.push_back(info);
    }
    // All three bindings are replaced, empty ones included, so a key-file line with one binding
    // clears the other two.
    info->name = name;
    info->bindings[0] = b1;
    info->bindings[1] = b2;
    info->bindings[2] = b3;
}

c_cmd_info* c_cmd_info_list::find(int id) const
{
    // A linear scan. Because add reuses the entry for a known id, at most one entry matches.
    for (c_cmd_info* info : infos)
        if (info->id == id)
            return info;
    return nullptr;
}

void c_cmd_info_list::read_line(std::string_view line)
{
    // Traced on "513 name {a} {b}": the digits give 513, and the id is 513 + 0x8000 = 0x8201. The
    // name is the trimmed text before the first "{", and the bindings become a, b and empty.
    size_t i = 0;
    auto digit = [&](size_t at) { return at < line.size() && line[at] >= '0' && line[at] <= '9'; };
    // Anything before the first digit is skipped, so a leading sign or letter does not stop the
    // line.
    while (i < line.size() && !digit(i))
        ++i;
    if (i == line.size())
        return; // no number: nothing to name a command by
    // Computed wide so that no number can wrap into a valid id.
    unsigned long long number = 0;
    while (digit(i)) {
        number = number * 10 + unsigned(line[i] - '0');
        // The check runs after each digit, so the value never exceeds 0xFFFF·10 + 9 and cannot
        // overflow.
        if (number > 0xFFFF)
            return;
        ++i;
    }
    // A number above 0x7FFF pushes the id past 16 bits: 32768 would give 0x10000, and the line is
    // dropped.
    const unsigned long long id = number + cmd_id_base;
    if (id > 0xFFFF)
        return;

    const size_t name_start = i;
    // The name ends at the first "{" that is not the trail byte of a Shift-JIS character.
    while (i < line.size() && line[i] != '{') {
        if (is_sjis_lead(uint8_t(line[i])))
            ++i; // its trail byte, even a "{", belongs to the name
        ++i;
    }
    // A lead byte as the last byte of the line steps i one past the end, and clamping keeps the
    // substring length in range.
    i = std::min(i, line.size());
    // Trimming drops the blank after the number and the blanks before the first brace.
    const std::string name = zk::trim(std::string(line.substr(name_start, i - name_start)));

    cmd_binding b[3];
    for (int k = 0; k < 3; ++k) {
        // Bindings after the first are searched for from just past the previous closing brace.
        if (k > 0)
            while (i < line.size() && line[i] != '{')
                ++i;
        // A missing brace leaves that binding default-constructed, which is the same value as
        // no_binding.
        if (i >= line.size() || line[i] != '{')
            continue;
        ++i;
        // An unclosed brace takes the rest of the line as its binding text.
        size_t close = line.find('}', i);
        if (close == std::string_view::npos)
            close = line.size();
        b[k] = binding_from_text(line.substr(i, close - i));
        // Clamped because close may already equal the line's length.
        i = std::min(close + 1, line.size());
    }
    // The cast loses nothing, because id was checked to fit 16 bits. An empty name is kept here,
    // but key_file_text skips such entries, so this line is not written back.
    add(int(id), name, b[0], b[1], b[2]);
}

void c_cmd_info_list::load()
{
    const QString file = QString::fromLocal8Bit(path.c_str());
    QFile f(file);
    // The limit is 1 << 20 bytes. Only an oversized file is traced; a missing file simply leaves
    // the built-in table.
    if (!f.exists() || f.size() > max_key_file_size) {
        if (f.exists())
            zk::trace("key file too large: " + path);
        return;
    }
    zk::c_string_list lines;
    // A read failure leaves the table exactly as the built-in rows set it.
    try {
        lines.load(path);
    } catch (...) {
        zk::trace("key file unreadable: " + path);
        return;
    }
    // Lines apply in file order, so a later line with the same id wins.
    for (int i = 0; i < lines.count(); ++i)
        read_line(lines.at(i));
}

std::string c_cmd_info_list::key_file_text() const
{
    zk::c_string_list lines;
    for (const c_cmd_info* info : infos) {
        // Unnamed entries, such as the built-in rows with "", are left out of the file.
        if (info->name.empty())
            continue;
        // For id 0x8201 the line starts with "513 " and is followed by the name.
        std::string line = zk::int_to_string(info->id - cmd_id_base) + " " + info->name;
        for (const cmd_binding& b : info->bindings)
            if (!b.empty())
                line += " {" + binding_text(b) + "} ";
        lines.add(line);
    }
    return lines.text();
}

bool c_cmd_info_list::save() const
{
    // Everything is caught because save runs from the destructor, where an escaping exception
    // would end the program.
    try {
        const QString file = QString::fromLocal8Bit(path.c_str());
        make_file_dir(file);
        if (zk::save_file(path, key_file_text()))
            return true;
    } catch (...) {
    }
    // Reached both when save_file reports failure and when anything threw.
    zk::trace("key file not saved: " + path);
    return false;
}
