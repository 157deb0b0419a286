/*
 * Pins down the base string, path, string-list and file helpers by calling them directly and
 * comparing against expected results. The string-list and file tests work inside a
 * zk_test::temp_dir, so each starts from an empty folder that is removed when the test ends.
 * Failure is checked as well as success: missing files, oversized files, directories passed as
 * files, and inputs that fail to convert.
 */
#include "base/files.h"
#include "base/string_list.h"
#include "base/strings.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "test_util.h"

TEST(Strings, Conversions)
{
    EXPECT_EQ(zk::string_to_int("12"), 12);
    // Leading space, trailing junk, empty input and a number too long to fit all give 0, so a
    // result of 0 cannot be told apart from a real "0".
    for (const char* bad : {" 12", "12a", "", "99999999999"})
        EXPECT_EQ(zk::string_to_int(bad), 0) << bad;
    EXPECT_EQ(zk::int_to_string(-5), "-5");
    EXPECT_EQ(zk::append_number("n", 3), "n3");
    EXPECT_DOUBLE_EQ(zk::string_to_double("2.5"), 2.5);
    // Trailing characters make the whole conversion give 0.0 rather than the parsed prefix.
    EXPECT_EQ(zk::string_to_double("2.5x"), 0.0);
    EXPECT_EQ(zk::trim(" \t a b \r\n"), "a b");
    // Tabs, CR and LF count as whitespace alongside spaces, and a string of only whitespace trims
    // to empty.
    EXPECT_EQ(zk::trim(" \r\n"), "");
    // Case mapping changes ASCII letters only; the byte above 0x7F comes back unchanged.
    EXPECT_EQ(zk::to_upper("aZ\xE4"), "AZ\xE4");
    EXPECT_EQ(zk::to_lower(".JPG"), ".jpg");
    // An empty needle counts as found in any string.
    EXPECT_TRUE(zk::contains("abc", ""));
    EXPECT_FALSE(zk::contains("abc", "d"));
    // The explicit length keeps the embedded NUL, while a negative length gives an empty string.
    EXPECT_EQ(zk::bytes_to_string("a\0b", 3), std::string("a\0b", 3));
    EXPECT_EQ(zk::bytes_to_string("ab", -1), "");
    EXPECT_EQ(zk::substring("abcdef", 2, 3), "cde");
    // A start past the end yields an empty string instead of throwing.
    EXPECT_EQ(zk::substring("abc", 5, 1), "");
}

TEST(Paths, Pieces)
{
    // The extension starts at the last dot of the whole path, even when that dot lies in a
    // directory name; the letter case is kept.
    EXPECT_EQ(zk::file_ext("a/b.c/d"), ".c/d");
    EXPECT_EQ(zk::file_ext("a/b"), "");
    EXPECT_EQ(zk::file_ext("x/tip.PNG"), ".PNG");
    EXPECT_EQ(zk::file_name("a/b/c.txt"), "c.txt");
    EXPECT_EQ(zk::file_name("c.txt"), "c.txt");
    // The directory part keeps its trailing slash, and a bare name has no directory part.
    EXPECT_EQ(zk::file_dir("a/b/c.txt"), "a/b/");
    EXPECT_EQ(zk::file_dir("c.txt"), "");
    // A drive is returned only when a path follows it; a bare "C:" and a "//server" path give
    // none.
    EXPECT_EQ(zk::file_drive("C:/x"), "C:");
    EXPECT_EQ(zk::file_drive("C:"), "");
    EXPECT_EQ(zk::file_drive("//server"), "");
    // A byte 0x5C (the old separator) inside a name is just a byte.
    EXPECT_EQ(zk::file_name("dir/\x83\x5C.png"), "\x83\x5C.png");
}

TEST(StringList, SplitJoinLoadSave)
{
    struct Case {
        std::string text;
        std::vector<std::string> items;
    };
    // CRLF, LF and CR each end a line, and a trailing break adds no item. An empty line between
    // items is dropped, but one at the very start is kept as an empty item.
    const Case cases[] = {
        {"a\r\n\r\nb\r\n", {"a", "b"}},
        {"\r\nx", {"", "x"}},
        {"", {}},
        {"one\ntwo\rthree", {"one", "two", "three"}},
    };
    for (const auto& c : cases) {
        zk::c_string_list l;
        l.set_text(c.text);
        ASSERT_EQ(l.count(), int(c.items.size())) << c.text;
        for (int i = 0; i < l.count(); ++i)
            EXPECT_EQ(l.at(i), c.items[size_t(i)]);
    }

    zk_test::temp_dir dir;
    zk::c_string_list l;
    l.add("a");
    l.add("b");
    // index_of compares case-sensitively and returns -1 when nothing matches.
    EXPECT_EQ(l.index_of("b"), 1);
    EXPECT_EQ(l.index_of("B"), -1);
    // save joins the items with CRLF and writes no break after the last one.
    ASSERT_TRUE(l.save(dir.file("list.txt")));
    EXPECT_EQ(zk_test::read_all(dir.file("list.txt")), "a\r\nb");
    zk::c_string_list back;
    back.add("old");
    // Loading a missing file leaves the existing items in place instead of clearing them.
    back.load(dir.file("missing.txt"));
    EXPECT_EQ(back.count(), 1);
    back.load(dir.file("list.txt"));
    EXPECT_EQ(back.text(), "a\r\nb");
    zk::c_string_list empty;
    // An empty list still saves successfully, as a zero-byte file.
    ASSERT_TRUE(empty.save(dir.file("empty.txt")));
    EXPECT_EQ(zk_test::read_all(dir.file("empty.txt")), "");
}

TEST(Files, LoadSaveAndQueries)
{
    zk_test::temp_dir dir;
    const std::string p = dir.file("t.bin");
    // A missing file loads as an empty string without throwing.
    EXPECT_EQ(zk::load_file(p), "");
    EXPECT_FALSE(zk::file_exists(p));
    ASSERT_TRUE(zk::save_file(p, std::string("x\0y", 3)));
    EXPECT_EQ(zk::load_file(p), std::string("x\0y", 3));
    // Overwriting an existing file keeps its previous contents in a ".bak" copy beside it.
    ASSERT_TRUE(zk::save_file(p, "new"));
    EXPECT_EQ(zk::load_file(p + ".bak"), std::string("x\0y", 3));
    // file_exists is true for directories too; only is_directory tells the two apart.
    EXPECT_TRUE(zk::file_exists(dir.path.string()));
    EXPECT_TRUE(zk::is_directory(dir.path.string()));
    EXPECT_FALSE(zk::is_directory(p));
    // A directory gives 0xFFFFFFFF from file_date, and a real file must give something else.
    EXPECT_NE(zk::file_date(p), 0xFFFFFFFFu);
    EXPECT_EQ(zk::file_date(dir.path.string()), 0xFFFFFFFFu);
    EXPECT_TRUE(zk::move_file(p, dir.file("u.bin")));
    EXPECT_TRUE(zk::file_exists(dir.file("u.bin")));
    // Larger than a whole-file load takes (a sparse file: nothing is written).
    const std::string big = dir.file("big.bin");
    zk_test::write_all(big, "");
    // One byte past zk::max_load_bytes is enough to make load_file refuse the file.
    std::filesystem::resize_file(big, uintmax_t(zk::max_load_bytes) + 1);
    // load_file reports failure by throwing a C string: "error" for an oversized file and "open
    // error" for a path it cannot open, such as a directory.
    try {
        zk::load_file(big);
        ADD_FAILURE() << "an oversized file loaded";
    } catch (const char* e) {
        EXPECT_STREQ(e, "error");
    }
    try {
        zk::load_file(dir.path.string());
        ADD_FAILURE() << "a directory loaded";
    } catch (const char* e) {
        EXPECT_STREQ(e, "open error");
    }
}
