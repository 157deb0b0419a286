/*
 * Tests the key binding texts and the key file that c_cmd_info_list reads when built and writes
 * back when saved or destroyed. binding_from_text, binding_text and qt_shortcut_text convert
 * between cmd_binding values, the key file's own spelling and the form QKeySequence parses. The
 * round-trip test checks that the three agree over a set of key codes. The KeyFile fixture writes
 * a key file under the temporary program folder, builds a list from it, and reads back what the
 * list writes when released. As the rows show, a cmd_binding holds Alt, Shift, Ctrl and the key
 * code, in that order.
 */
#include <QKeySequence>
#include <QStringDecoder>

#include "app/cmd_binding.h"
#include "app/cmd_info.h"
#include "app_fixture.h"

namespace {

// Shift-JIS of a UTF-8 text, as the key file holds it.
std::string sjis(const char* utf8)
{
    // Encodes through a QString; the std::string is built with the encoded length, so every
    // encoded byte is kept.
    QStringEncoder enc("Shift_JIS");
    const QByteArray b = enc.encode(QString::fromUtf8(utf8));
    return std::string(b.constData(), size_t(b.size()));
}

TEST(KeyBindings, TextsReadBackWithoutRegardToCase)
{
    struct row {
        const char* text;
        cmd_binding want;
    };
    // Modifier words match in any case and with any spacing. With two keys the last one wins ("A +
    // B" gives 66, B), and a modifier alone gives key 0. Unknown words and F keys outside F1 to
    // F12 give an empty binding.
    const row rows[] = {
        {"Ctrl + Shift + Z", {0, 1, 1, 90}},
        {"ctrl+shift+z", {0, 1, 1, 90}},
        {"CTRL +SHIFT+ z", {0, 1, 1, 90}},
        {"Shift + /", {0, 1, 0, vk::slash}},
        {"-", {0, 0, 0, vk::minus}},
        {"num-", {0, 0, 0, vk::num_minus}},
        {"NumPlus", {0, 0, 0, vk::num_plus}},
        {"A + B", {0, 0, 0, 66}},
        {"Ctrl", {0, 0, 1, 0}},
        {"", {}},
        {"Foo", {}},
        {"Alt + f12", {1, 0, 0, 123}},
        {"\x81\xaa", {0, 0, 0, vk::up}},
        {"Ctrl + \x81\x5f", {0, 0, 1, vk::yen_backslash}},
        {"\xb1", {0, 0, 0, 0xb1}}, // a high single byte is its unsigned value
        {"F0", {}},
        {"F13", {}},
    };
    for (const row& r : rows)
        EXPECT_EQ(binding_from_text(r.text), r.want) << r.text;
}

TEST(KeyBindings, NamesAndShortcutTexts)
{
    EXPECT_EQ(key_name(90), "Z");
    EXPECT_EQ(key_name(49), "1");
    EXPECT_EQ(key_name(33), "PageUp");
    // For some keys the Qt spelling differs from the key file's: PgUp against PageUp.
    EXPECT_EQ(qt_key_name(33), "PgUp");
    EXPECT_EQ(key_name(0), "") << "no NUL byte in the key file";
    EXPECT_EQ(key_name(vk::yen_backslash), "\x81\x5f");
    EXPECT_EQ(binding_text({0, 1, 1, 83}), "Ctrl + Shift + S");
    EXPECT_EQ(qt_shortcut_text({0, 1, 1, 83}), "Ctrl+Shift+S");
    EXPECT_EQ(binding_text({1, 1, 0, 83}), "Alt + Shift + S");
    // The orders differ: the key file puts Alt before Shift, the Qt text puts Shift before Alt.
    EXPECT_EQ(qt_shortcut_text({1, 1, 0, 83}), "Shift+Alt+S");
    EXPECT_EQ(qt_shortcut_text({0, 0, 0, 88}), "X");
    EXPECT_EQ(binding_text({0, 0, 0, 116}), "F5");
}

TEST(KeyBindings, EveryKeyNameRoundTripsAndParsesForQt)
{
    // Named keys besides letters and digits; the loops below add 96 to 105 and 112 to 123, the F1
    // to F12 codes (116 is F5 and 123 is F12 above).
    std::vector<int> codes = {8,   9,   13,  27,  32,  33,  34,  35,  36,  37,  38,  39,  40,  45,  46,  106,
                              107, 109, 110, 111, 186, 187, 188, 189, 190, 191, 192, 219, 220, 221, 222, 226};
    for (int c = '0'; c <= '9'; ++c)
        codes.push_back(c);
    for (int c = 'A'; c <= 'Z'; ++c)
        codes.push_back(c);
    for (int c = 96; c <= 105; ++c)
        codes.push_back(c);
    for (int c = 112; c <= 123; ++c)
        codes.push_back(c);
    for (int code : codes) {
        // Each code is tried bare, with all three modifiers, and with Shift and Ctrl.
        for (const cmd_binding b :
             {cmd_binding(0, 0, 0, code), cmd_binding(1, 1, 1, code), cmd_binding(0, 1, 1, code)}) {
            EXPECT_EQ(binding_from_text(binding_text(b)), b) << code;
            const QKeySequence seq(qt_shortcut_text(b));
            EXPECT_EQ(seq.count(), 1) << code << " " << qt_shortcut_text(b).toStdString();
            EXPECT_NE(seq[0].key(), Qt::Key_unknown) << code;
            // Qt's own text must parse back to the same text, so the sequence stays the same under
            // a second round.
            EXPECT_EQ(seq.toString(), QKeySequence(seq.toString()).toString());
        }
    }
    // The names Qt is given mean the same keys.
    EXPECT_EQ(QKeySequence(qt_shortcut_text({0, 0, 0, vk::num0 + 1})), QKeySequence(Qt::KeypadModifier | Qt::Key_1));
    EXPECT_EQ(QKeySequence(qt_shortcut_text({0, 0, 1, vk::up})), QKeySequence(Qt::CTRL | Qt::Key_Up));
    EXPECT_EQ(QKeySequence(qt_shortcut_text({0, 0, 0, vk::enter})), QKeySequence(Qt::Key_Return));
    EXPECT_EQ(QKeySequence(qt_shortcut_text({0, 1, 0, vk::yen_backslash})),
              QKeySequence(Qt::SHIFT | Qt::Key_Backslash));
}

// The table with the program folder at a temporary folder.
class KeyFile : public AppTest {
protected:
    QString key_path() const { return path("config/key.txt"); }
    std::string written()
    {
        // Releasing the list makes its destructor save the file, so the bytes read next are what
        // it wrote.
        list.reset();
        return zk_test::read_bytes(key_path());
    }
    std::vector<std::string> written_lines()
    {
        const std::string all = written();
        std::vector<std::string> lines;
        // Splits on CRLF. The text after the last CRLF, or the whole file if it has none, becomes
        // the last line, so a file ending in CRLF would give an empty last entry.
        size_t start = 0;
        for (;;) {
            const size_t crlf = all.find("\r\n", start);
            lines.push_back(all.substr(start, crlf == std::string::npos ? std::string::npos : crlf - start));
            if (crlf == std::string::npos)
                return lines;
            start = crlf + 2;
        }
    }
    // with_file false leaves the key file absent, as on a first start; the list reads the file in
    // its constructor, so the write has to come first.
    c_cmd_info_list& make_list(const std::string& file = std::string(), bool with_file = true)
    {
        if (with_file)
            zk_test::write_bytes(key_path(), file);
        list = std::make_unique<c_cmd_info_list>();
        return *list;
    }
    std::unique_ptr<c_cmd_info_list> list;
};

TEST_F(KeyFile, FirstStartWritesEveryNamedRow)
{
    c_cmd_info_list& l = make_list(std::string(), false);
    // 138 rows in the table but 133 lines written: rows without a name are left out.
    EXPECT_EQ(l.infos.size(), 138);
    const std::vector<std::string> lines = written_lines();
    ASSERT_EQ(lines.size(), 133u);
    EXPECT_EQ(lines[0], "513 " + sjis("新規作成...") + " {Ctrl + N} ");
    EXPECT_EQ(lines[3], "516 " + sjis("名前を付けて保存...") + " {Ctrl + Shift + S} ");
    EXPECT_EQ(lines[6], "3456 " + sjis("スタート"));
    EXPECT_EQ(lines[10], "769 " + sjis("取り消し") + " {Ctrl + Z} ");
    EXPECT_EQ(lines[132], "4186 " + sjis("ベクター 自動選択解除ON/OFF") + " {Ctrl + Shift + V} ");
    const std::string all = zk_test::read_bytes(key_path());
    EXPECT_NE(all.substr(all.size() - 2), "\r\n") << "no line end after the last line";
    EXPECT_EQ(all.find('\0'), std::string::npos);
    // Rows such as the arrows and the reverse solidus keep their Shift-JIS names.
    EXPECT_NE(all.find("2864 " + sjis("スクロール ←") + " {\x81\xa9} "), std::string::npos);
    EXPECT_NE(all.find("2882 " + sjis("回転 大 CW") + " {Shift + \x81\x5f} "), std::string::npos);
    EXPECT_NE(all.find("2836 " + sjis("等倍") + " {num1} "), std::string::npos);
    // Rows without a name are never written.
    EXPECT_EQ(all.find("3334 "), std::string::npos);
    EXPECT_EQ(all.find("\r\n792 "), std::string::npos);
}

TEST_F(KeyFile, LinesOverrideAndExtendTheTable)
{
    const std::string undo = sjis("取り消し");
    struct row {
        std::string line;
        int id;
        std::string name;
        cmd_binding b0, b1, b2;
    };
    // Ids in the file are offsets from 0x8000: 769 is 0x301 and gives 0x8301, 5000 gives 0x9388,
    // 32767 gives 0xFFFF. Text before the number is skipped, and at most three braced bindings are
    // kept, with the text between them ignored. An unclosed brace still yields what it holds.
    const row rows[] = {
        {"769 " + undo + " {Ctrl + Y}", 0x8301, undo, {0, 0, 1, 'Y'}, {}, {}},
        {"769 " + undo, 0x8301, undo, {}, {}, {}},
        {"769", 0x8301, "", {}, {}, {}},
        {"abc 770 x {Ctrl + Y}", 0x8302, "x", {0, 0, 1, 'Y'}, {}, {}},
        {"5000 " + sjis("新しい") + " {F9}", 0x9388, sjis("新しい"), {0, 0, 0, 120}, {}, {}},
        {"1 a {A} {B}  junk {Ctrl + C} {D}", 0x8001, "a", {0, 0, 0, 'A'}, {0, 0, 0, 'B'}, {0, 0, 1, 'C'}},
        {"1 a {Ctrl + A + B}", 0x8001, "a", {0, 0, 1, 'B'}, {}, {}},
        {"1 a {Ctrl + A", 0x8001, "a", {0, 0, 1, 'A'}, {}, {}},
        {"1 a {", 0x8001, "a", {}, {}, {}},
        // A Shift-JIS trail byte "{" belongs to the name (0x83 0x7B is a katakana).
        {"2 \x83\x7b"
         "b {Z}",
         0x8002,
         "\x83\x7b"
         "b",
         {0, 0, 0, 'Z'},
         {},
         {}},
        // A lead byte at the end of the line ends the name.
        {"3 c\x83", 0x8003, "c\x83", {}, {}, {}},
        {"32767 top", 0xFFFF, "top", {}, {}, {}},
    };
    for (const row& r : rows) {
        make_list(r.line);
        const c_cmd_info* info = list->find(r.id);
        ASSERT_NE(info, nullptr) << r.line;
        EXPECT_EQ(info->name, r.name) << r.line;
        EXPECT_EQ(info->bindings[0], r.b0) << r.line;
        EXPECT_EQ(info->bindings[1], r.b1) << r.line;
        EXPECT_EQ(info->bindings[2], r.b2) << r.line;
        // The list is released and the file removed before the next row, so each line is read on
        // its own and one row's save never feeds the next.
        list.reset();
        QFile::remove(key_path());
    }
}

TEST_F(KeyFile, ChangedRowsAreWrittenBackAndUnnamedRowsComeBackAtTheNextStart)
{
    make_list("769 " + sjis("取り消し") + " {Ctrl + Y}\r\n5000 n {F9}");
    std::vector<std::string> lines = written_lines();
    // The 133 built-in named lines plus the new 5000 row give 134; each written binding is
    // followed by a blank.
    ASSERT_EQ(lines.size(), 134u);
    EXPECT_EQ(lines[10], "769 " + sjis("取り消し") + " {Ctrl + Y} ");
    EXPECT_EQ(lines.back(), "5000 n {F9} ");

    make_list("769\n1 a {A} {B}");
    lines = written_lines();
    // Trace: undo, given no name, is dropped (133 - 1) and row 1 is added (+1), which keeps 133.
    EXPECT_EQ(lines.size(), 133u) << "undo without a name is left out, the new row added";
    EXPECT_EQ(lines.back(), "1 a {A}  {B} ") << "two blanks between bindings";
    // Reading the written file again restores undo's built-in Ctrl + Z, since the unnamed line was
    // never written.
    make_list(zk_test::read_bytes(key_path()));
    EXPECT_EQ(list->find(0x8301)->bindings[0], cmd_binding(0, 0, 1, 'Z')) << "the built-in row is back";
}

TEST_F(KeyFile, HostileFilesLeaveTheBuiltInTable)
{
    // Numbers that do not fit 16 bits (or wrap in 32) and lines without a number
    // are skipped; so is a file over the size limit.
    make_list("99999 big {A}\r\n4294934529 wrap {B}\r\n32768 over {C}\r\nno number {D}\r\n\r\n");
    // The count stays at the built-in 138 and neither find succeeds, so none of these lines added
    // a row.
    EXPECT_EQ(list->infos.size(), 138);
    EXPECT_EQ(list->find(0x8000), nullptr);
    EXPECT_EQ(list->find(0x8001), nullptr);
    list.reset();

    std::string huge = "769 x {Ctrl + Y}\r\n";
    // One byte over max_key_file_size: the whole file is ignored, its valid first line included,
    // and undo keeps Ctrl + Z.
    huge.resize(size_t(c_cmd_info_list::max_key_file_size) + 1, 'x');
    make_list(huge);
    EXPECT_EQ(list->find(0x8301)->bindings[0], cmd_binding(0, 0, 1, 'Z'));
}

TEST_F(KeyFile, AFailedWriteIsTracedNotThrown)
{
    // The key file's folder is a file: nothing can be written there.
    zk_test::write_bytes(path("config"), "not a folder");
    std::vector<QString> traced;
    // A Qt message handler is a plain function pointer, so the lambda cannot capture; it reaches
    // the vector through this static pointer.
    static std::vector<QString>* sink;
    sink = &traced;
    const QtMessageHandler old =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { sink->push_back(m); });
    {
        c_cmd_info_list l;
        // save reports the failure by returning false; the destructor's later save only logs it.
        EXPECT_FALSE(l.save());
    } // the destructor's save fails quietly
    qInstallMessageHandler(old);
    ASSERT_FALSE(traced.empty());
    EXPECT_TRUE(traced.back().contains("key file not saved"));
}

TEST_F(KeyFile, GroupsAreHalfOpen)
{
    // 0x8300 is in the edit group and 0x83FF is not, so the upper end of the range is excluded.
    EXPECT_TRUE(is_edit_cmd(0x8300));
    EXPECT_TRUE(is_edit_cmd(0x83FE));
    EXPECT_FALSE(is_edit_cmd(0x83FF));
    EXPECT_TRUE(is_color_cmd(0x9092));
    EXPECT_FALSE(is_window_cmd(0x8C01));
    EXPECT_TRUE(is_a0_cmd(0xA001));
}

} // namespace
