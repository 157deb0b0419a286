/*
 * Tests the brush-set file format and the files it lives in. Sets are written to bytes through
 * QDataStream and the bytes are checked, and hand-built, damaged or foreign streams are read back.
 * Whole sets are also loaded and saved through c_brushes_list. In a stream, a qint32 version and a
 * qint32 item count come first. Each item then holds a name, a qint32 member count and its
 * members, each tagged by a qint16 id and a qint8 type: 0 for qint32, 1 for bool, 2 for double, 3
 * for QString. Tests that touch files build a program_folder first, so every set path resolves
 * inside a temporary directory.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <iterator>
#include <limits>

#include "full_disk.h"
#include "paint/brush_set.h"
#include "platform/app_dir.h"

namespace {

// Uses a default QDataStream, which is big-endian, so tests can compare exact bytes and feed the
// same bytes back to read().
QByteArray bytes_of(const c_brushes& set)
{
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    QDataStream s(&buf);
    set.write(s);
    return out;
}

QByteArray read_file(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives an empty array, so a missing file and an empty file
    // compare equal.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_file(const QString& path, const QByteArray& data)
{
    // Parent folders are made first, because the brush_set folder does not exist yet in a fresh
    // temporary directory.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A fatal assertion in a void helper returns only from this helper; the calling test keeps
    // running and fails later on the file contents.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Points the program folder at a temporary folder for one test.
struct program_folder {
    QTemporaryDir dir;
    program_folder() { set_app_dir_path_for_test(dir.path()); }
    // The destructor body runs before the QTemporaryDir member is destroyed, so the path is reset
    // while the folder still exists.
    ~program_folder() { set_app_dir_path_for_test(QString()); }
    // Folder that holds the .zbs set files and the bslist.txt list, as the tests below write them.
    QString sets() const { return dir.path() + "/brush_set"; }
};

} // namespace

TEST(BrushSet, EmptySetIsEightBytes)
{
    c_brushes set("a");
    // Eight bytes are qint32 version 1 and qint32 item count 0; the set name "a" is not part of
    // the stream.
    EXPECT_EQ(bytes_of(set).toHex(), QByteArray("0000000100000000"));
}

TEST(BrushSet, DefaultItemMembers)
{
    c_brushes set("a");
    auto item = std::make_unique<c_brushes_item>();
    item->name = "pen";
    set.items.push_back(std::move(item));
    const QByteArray b = bytes_of(set);
    QDataStream in(b);
    qint32 version, count, members;
    QString name;
    in >> version >> count >> name >> members;
    EXPECT_EQ(version, 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(name, "pen");
    // A default item writes all 52 members, including those still at their defaults.
    ASSERT_EQ(members, 52);
    int null_texts = 0;
    for (int i = 0; i < members; ++i) {
        qint16 id;
        qint8 type;
        in >> id >> type;
        if (type == 0) {
            qint32 v;
            in >> v;
            if (id == 2) {
                // Member id 2 defaults to 32; the damaged-file test below shows it is
                // param.opacity.
                EXPECT_EQ(v, 32);
            }
        } else if (type == 1) {
            bool v;
            in >> v;
        } else if (type == 2) {
            double v;
            in >> v;
            if (id == 1) {
                // Member id 1 defaults to 5.0; the damaged-file test below reads it into
                // param.size.
                EXPECT_EQ(v, 5.0);
            }
        } else {
            ASSERT_EQ(type, 3);
            QString v;
            in >> v;
            // Text members left unset are written as null QStrings, which stay distinguishable
            // from empty ones after reading.
            if (v.isNull()) {
                ++null_texts;
                EXPECT_TRUE(id == 251 || id == 253 || (id >= 201 && id <= 203) || id == 252) << id;
            }
        }
        ASSERT_EQ(in.status(), QDataStream::Ok);
    }
    EXPECT_EQ(null_texts, 6); // 251, 252, 253 and 201..203
    // Reaching the end here proves the item holds nothing beyond its counted members.
    EXPECT_TRUE(in.atEnd());

    // Round trip.
    set.items[0]->param.size = 33;
    // Non-ASCII text checks that string members survive the round trip intact.
    set.items[0]->param.blend_mode = "乗算";
    c_brushes back;
    QByteArray again = bytes_of(set);
    QDataStream rin(again);
    ASSERT_TRUE(back.read(rin));
    ASSERT_EQ(back.items.size(), 1u);
    EXPECT_EQ(back.items[0]->param.size, 33);
    EXPECT_EQ(back.items[0]->param.blend_mode, "乗算");
}

TEST(BrushSet, DamagedAndForeignFiles)
{
    // An unknown type byte: no value, the next member follows at once.
    {
        QByteArray b;
        QDataStream out(&b, QIODevice::WriteOnly);
        // Version 0 with one item "x" and two members: id 2 carries unknown type 7, so no value is
        // consumed and the following qint16 1 is read as the next id. That id is a double 12.5,
        // which lands in size, while opacity keeps its default of 32.
        out << qint32(0) << qint32(1) << QString("x") << qint32(2) << qint16(2) << qint8(7) << qint16(1) << qint8(2)
            << 12.5;
        c_brushes set;
        QDataStream in(b);
        ASSERT_TRUE(set.read(in));
        ASSERT_EQ(set.items.size(), 1u);
        EXPECT_EQ(set.items[0]->param.opacity, 32);
        EXPECT_EQ(set.items[0]->param.size, 12.5f);
    }
    // Version 2: empty and save protected.
    {
        QByteArray b;
        QDataStream out(&b, QIODevice::WriteOnly);
        // A version-2 header with a count of 5 and no items still reads as success, but it loads
        // nothing and flags the set so its file is not overwritten.
        out << qint32(2) << qint32(5);
        c_brushes set;
        QDataStream in(b);
        EXPECT_TRUE(set.read(in));
        EXPECT_TRUE(set.items.empty());
        EXPECT_TRUE(set.save_protected);
    }
    // Truncated after one whole item: that item stays, the stream reports damage.
    {
        c_brushes full("t");
        for (int i = 0; i < 2; ++i) {
            full.items.push_back(std::make_unique<c_brushes_item>());
            full.items.back()->name = QString("item%1").arg(i);
        }
        QByteArray b = bytes_of(full);
        // Chopping 10 bytes cuts into the second item only, so read() returns false while the
        // first complete item is kept.
        b.chop(10);
        c_brushes set;
        QDataStream in(b);
        EXPECT_FALSE(set.read(in));
        ASSERT_EQ(set.items.size(), 1u);
        EXPECT_EQ(set.items[0]->name, "item0");
    }
    // Hostile counts.
    for (qint32 count : {-1, 2000000000}) {
        QByteArray b;
        QDataStream out(&b, QIODevice::WriteOnly);
        out << qint32(1) << count;
        c_brushes set;
        QDataStream in(b);
        EXPECT_FALSE(set.read(in));
        EXPECT_TRUE(set.items.empty());
    }
    {
        QByteArray b;
        QDataStream out(&b, QIODevice::WriteOnly);
        // An absurd member count inside the only item also fails, and the partly read item is
        // dropped.
        out << qint32(1) << qint32(1) << QString("x") << qint32(100000000);
        c_brushes set;
        QDataStream in(b);
        EXPECT_FALSE(set.read(in));
        EXPECT_TRUE(set.items.empty());
    }
}

TEST(BrushSet, SetNames)
{
    // Non-ASCII letters, spaces, inner dots and a name made only of three dots are all accepted.
    for (const char* good : {"a", "ブラシ", "my set", "a.b", "..."})
        EXPECT_TRUE(brush_set_name_valid(QString::fromUtf8(good))) << good;
    // Empty names, "." and "..", either path separator, and control characters are rejected.
    for (const char* bad : {"", ".", "..", "a/b", "a\\b", "../x", "tab\there", "nl\nx"})
        EXPECT_FALSE(brush_set_name_valid(QString::fromUtf8(bad))) << bad;
    // A name of 201 characters is rejected.
    EXPECT_FALSE(brush_set_name_valid(QString(201, QChar('x'))));
    c_brushes evil("../../etc/passwd");
    // An invalid name gives an empty file path, and save() then fails without writing anything.
    EXPECT_TRUE(evil.file_path().isEmpty());
    EXPECT_FALSE(evil.save());
}

TEST(BrushSet, ListLoadsExistingSetsAndKeepsProtectedFiles)
{
    program_folder pf;
    // Lines are CRLF-separated. "b" has no file and "../x" is an invalid name, so only a, c and
    // new become sets.
    write_file(pf.sets() + "/bslist.txt", "a\r\nb\r\nc\r\n../x\r\nnew");
    c_brushes a("a");
    a.items.push_back(std::make_unique<c_brushes_item>());
    write_file(pf.sets() + "/a.zbs", bytes_of(a));
    write_file(pf.sets() + "/c.zbs", bytes_of(c_brushes("c")));
    QByteArray v2;
    {
        QDataStream out(&v2, QIODevice::WriteOnly);
        // A version-2 file carrying extra data, which the reader must leave unparsed.
        out << qint32(2) << QString("from a newer program");
    }
    write_file(pf.sets() + "/new.zbs", v2);
    {
        c_brushes_list list;
        ASSERT_EQ(list.sets.size(), 3u);
        EXPECT_EQ(list.sets[0]->name, "a");
        EXPECT_EQ(list.sets[0]->items.size(), 1u);
        EXPECT_EQ(list.sets[1]->name, "c");
        EXPECT_TRUE(list.sets[2]->save_protected);
    } // the destructor writes everything back
    // The rewritten list drops the entries that did not load and keeps CRLF without a trailing
    // line break. The protected new.zbs keeps its exact bytes, and a.zbs is rewritten identically.
    EXPECT_EQ(read_file(pf.sets() + "/bslist.txt"), QByteArray("a\r\nc\r\nnew"));
    EXPECT_EQ(read_file(pf.sets() + "/new.zbs"), v2);
    EXPECT_EQ(read_file(pf.sets() + "/a.zbs"), bytes_of(a));
}

TEST(BrushSet, DamagedFileIsNotOverwritten)
{
    program_folder pf;
    c_brushes full("d");
    for (int i = 0; i < 3; ++i)
        full.items.push_back(std::make_unique<c_brushes_item>());
    QByteArray damaged = bytes_of(full);
    // Removing 40 bytes from three items leaves two whole items followed by a broken one.
    damaged.chop(40);
    write_file(pf.sets() + "/d.zbs", damaged);
    c_brushes set("d");
    // load() reports the damage, keeps both whole items and protects the set, so the save() below
    // leaves the damaged file untouched.
    EXPECT_FALSE(set.load());
    EXPECT_EQ(set.items.size(), 2u);
    EXPECT_TRUE(set.save_protected);
    set.save();
    EXPECT_EQ(read_file(pf.sets() + "/d.zbs"), damaged);
}

TEST(BrushSet, SaveFailuresAreReported)
{
    program_folder pf;
    // Saving with no sets writes an empty list and makes the folder.
    {
        c_brushes_list list;
        // Even with no sets, save_all creates the folder and an empty bslist.txt.
        EXPECT_TRUE(list.save_all());
        EXPECT_TRUE(QFileInfo(pf.sets() + "/bslist.txt").isFile());
        EXPECT_EQ(read_file(pf.sets() + "/bslist.txt"), QByteArray());
    }
    // A folder where the set file should be: the save fails and says so.
    QDir().mkpath(pf.sets() + "/x.zbs");
    c_brushes x("x");
    EXPECT_FALSE(x.save());
    EXPECT_TRUE(QFileInfo(pf.sets() + "/x.zbs").isDir());

    // A full disk: the set and the list keep their old content.
    c_brushes y("y");
    y.items.push_back(std::make_unique<c_brushes_item>());
    ASSERT_TRUE(y.save());
    const QByteArray before = read_file(pf.sets() + "/y.zbs");
    y.items.push_back(std::make_unique<c_brushes_item>());
    {
        // While this disk_full object lives, the save must fail, and y.zbs must still hold the
        // single-item bytes saved before.
        zk_test::disk_full full;
        EXPECT_FALSE(y.save());
    }
    EXPECT_EQ(read_file(pf.sets() + "/y.zbs"), before);
}

// A set file holding every number at the ends of its type: each value chosen from
// the set lies in its id's range (NaN takes the default), long texts are cut.
TEST(BrushSet, ValuesReadAreClampedToTheirRanges)
{
    program_folder pf;
    const double inf = std::numeric_limits<double>::infinity();
    struct item_values {
        const char* name;
        qint8 type; // how every number is written: 0 qint32, 2 double
        double value;
        bool at_max; // which end of the range it must become (unused for NaN)
    };
    // Each entry writes every numeric member with the same extreme value. qint32 is used for the
    // integer ends and double for the infinities, -1e300 and NaN.
    const item_values items[] = {
        {"int min", 0, -2147483648.0, false},
        {"int max", 0, 2147483647.0, true},
        {"-inf", 2, -inf, false},
        {"inf", 2, inf, true},
        {"-1e300", 2, -1e300, false},
        {"nan", 2, std::nan(""), false},
    };
    const c_brush_param_info& info = c_brush_param_info::instance();
    QByteArray file;
    {
        QDataStream out(&file, QIODevice::WriteOnly);
        // The item count is 6, one per entry.
        out << qint32(1) << qint32(std::size(items));
        for (const item_values& it : items) {
            out << QString(it.name) << qint32(info.count());
            for (int i = 0; i < info.count(); ++i) {
                const c_brush_param_member* m = info.member(i);
                if (m->type == bp_type_string) {
                    // Every text member gets 5000 characters and every bool gets true, so only
                    // numbers differ between items.
                    out << qint16(m->id) << qint8(3) << QString(5000, QChar('x'));
                } else if (m->type == bp_type_bool) {
                    out << qint16(m->id) << qint8(1) << true;
                } else if (it.type == 0) {
                    // The integer ends convert to qint32 exactly, so the stream holds INT_MIN and
                    // INT_MAX.
                    out << qint16(m->id) << qint8(0) << qint32(it.value);
                } else {
                    out << qint16(m->id) << qint8(2) << it.value;
                }
            }
        }
    }
    write_file(pf.sets() + "/bslist.txt", "extremes");
    write_file(pf.sets() + "/extremes.zbs", file);

    c_brushes_list list;
    ASSERT_EQ(list.sets.size(), 1u);
    ASSERT_EQ(list.sets[0]->items.size(), std::size(items));
    const c_brush_param defaults;
    for (size_t k = 0; k < std::size(items); ++k) {
        const c_brush_param& p = list.sets[0]->items[k]->param;
        for (int i = 0; i < info.count(); ++i) {
            const int id = info.member(i)->id;
            const int type = info.member(i)->type;
            if (type == bp_type_string) {
                // Overlong texts are cut to exactly brush_param_max_text characters.
                EXPECT_EQ(brush_param_get_string(p, id, QString()).size(), brush_param_max_text) << id;
                continue;
            }
            if (type == bp_type_bool)
                continue;
            const double v = brush_param_get_double(p, id, -1);
            const double lo = brush_param_range_min(id), hi = brush_param_range_max(id);
            EXPECT_TRUE(v >= lo && v <= hi) << items[k].name << " id " << id << " " << v;
            if (std::isnan(items[k].value)) {
                // NaN is not clamped to an end; it falls back to the member's default.
                EXPECT_EQ(v, brush_param_get_double(defaults, id, 0)) << id;
            } else {
                EXPECT_FLOAT_EQ(v, items[k].at_max ? hi : lo) << items[k].name << " id " << id;
            }
        }
        // size shows the same rule with its real numbers: INT_MAX and inf give 400, NaN gives the
        // default 5, and the low ends give 0.5.
        EXPECT_EQ(p.size, items[k].at_max ? 400.0f : std::isnan(items[k].value) ? 5.0f : 0.5f) << items[k].name;
    }
}
