/*
 * Reads and writes brush set files and the list file "bslist.txt" that orders them. c_brushes
 * streams a set as a version and an item count, then each item as its name and (id, type, value)
 * members; reading clamps every value into its id's range. load and save both go through
 * file_path, so a set whose name fails validation is never touched on disk. c_brushes_list loads
 * the listed sets when it is built, and on destruction writes the list and then each set.
 * save_protected is set after a newer, oversized or damaged file, and it makes save a no-op so
 * that file is kept.
 */
#include "paint/brush_set.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <set>

#include "base/save_device.h"
#include "base/string_list.h"
#include "paint/app_services.h"
#include "paint/brush_preset.h"
#include "platform/app_dir.h"

namespace {

// read treats any version of 2 or more as coming from a newer program.
constexpr int brush_set_version = 1;
constexpr int max_name_length = 200;

bool stream_ok(const QDataStream& s) { return s.status() == QDataStream::Ok; }

// Double to qint32, truncated toward zero and saturated (the record may hold any
// value a peer or a file wrote).
qint32 to_qint32(double v)
{
    // NaN has no integer value. The range tests come before the cast because casting an
    // out-of-range double to an integer is undefined. For example, 3e9 gives 2147483647 and -2.7
    // gives -2.
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return 2147483647;
    if (v <= -2147483648.0)
        return -2147483647 - 1;
    return qint32(v);
}

} // namespace

QString app_brush_set_dir() { return app_dir_path() + QStringLiteral("/brush_set"); }

bool brush_set_name_valid(const QString& name)
{
    // The length is counted in UTF-16 code units, as QString::size reports it.
    if (name.isEmpty() || name.size() > max_name_length)
        return false;
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (QChar c : name) {
        const ushort u = c.unicode();
        // Code units below 0x20 and DEL are refused, and so are both separators, so the name stays
        // one path component on every platform.
        if (u < 0x20 || u == 0x7F || c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- c_brushes

c_brushes::~c_brushes() = default;

void c_brushes::write_item(QDataStream& out, const c_brushes_item& item) const
{
    out << item.name;
    const c_brush_param_info& info = c_brush_param_info::instance();
    // Every registered id is written, including ids the record never set; those take the getter's
    // fallback of 0, false or an empty string.
    out << qint32(info.count());
    for (int i = 0; i < info.count(); ++i) {
        const c_brush_param_member* m = info.member(i);
        out << qint16(m->id) << qint8(m->type);
        switch (m->type) {
        case bp_type_int: out << to_qint32(brush_param_get_double(item.param, m->id, 0)); break;
        case bp_type_bool: out << brush_param_get_bool(item.param, m->id, false); break;
        case bp_type_double: out << brush_param_get_double(item.param, m->id, 0); break;
        case bp_type_string: out << brush_param_get_string(item.param, m->id, QString()); break;
        // An unknown type writes only the id and the type; read's default branch expects no value
        // after it, so the two stay aligned.
        default: break;
        }
    }
}

void c_brushes::write(QDataStream& out) const
{
    out << qint32(brush_set_version) << qint32(items.size());
    for (const auto& item : items)
        write_item(out, *item);
}

bool c_brushes::read(QDataStream& in)
{
    qint32 version = 0;
    in >> version;
    if (!stream_ok(in))
        return false;
    // Returns success with no items; the flag stops save from replacing the newer file with this
    // empty set.
    if (version >= 2) {
        save_protected = true;
        return true;
    }
    qint32 count = 0;
    in >> count;
    // The count is checked before anything is allocated, so a hostile count cannot make the loop
    // run unbounded.
    if (!stream_ok(in) || count < 0 || count > max_items)
        return false;
    for (qint32 i = 0; i < count; ++i) {
        auto item = std::make_unique<c_brushes_item>();
        qint32 members = 0;
        in >> item->name >> members;
        // A failure here drops only the item being read; items already pushed stay in items.
        if (!stream_ok(in) || members < 0 || members > max_members)
            return false;
        for (qint32 k = 0; k < members; ++k) {
            qint16 id = 0;
            qint8 type = 0;
            in >> id >> type;
            if (!stream_ok(in))
                return false;
            // The type byte from the file decides how many bytes to read, not the id's registered
            // type. The setters then clamp the value to the id's range.
            switch (type) {
            case bp_type_int: {
                qint32 v = 0;
                in >> v;
                if (stream_ok(in))
                    brush_param_set_in_range(item->param, id, v);
                break;
            }
            case bp_type_bool: {
                bool v = false;
                in >> v;
                if (stream_ok(in))
                    brush_param_set_bool(item->param, id, v);
                break;
            }
            case bp_type_double: {
                double v = 0;
                in >> v;
                if (stream_ok(in))
                    brush_param_set_in_range(item->param, id, v);
                break;
            }
            case bp_type_string: {
                QString v;
                in >> v;
                if (stream_ok(in))
                    brush_param_set_bounded_string(item->param, id, v);
                break;
            }
            default: break; // no value follows
            }
            // After a failed value read the stream position is unknown, so the whole read stops
            // instead of skipping the member.
            if (!stream_ok(in))
                return false;
        }
        items.push_back(std::move(item));
    }
    return true;
}

QString c_brushes::file_path() const
{
    if (!brush_set_name_valid(name))
        return QString();
    const QString dir = app_brush_set_dir();
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".zbs");
    // A second guard on top of the name check: the built file's parent folder must be the set
    // folder itself.
    if (QFileInfo(path).absolutePath() != QFileInfo(dir).absoluteFilePath())
        return QString();
    return path;
}

bool c_brushes::save() const
{
    // Reported as success, so save_all does not count a deliberately kept file as a failure.
    if (save_protected)
        return true;
    const QString path = file_path();
    if (path.isEmpty()) {
        qDebug().noquote() << "brush set save error:" << name;
        return false;
    }
    QString why;
    if (zk::save_data_stream(
            path, [this](QDataStream& out) { write(out); }, why))
        return true;
    qDebug().noquote() << "brush set save error:" << path << why;
    return false;
}

bool c_brushes::load()
{
    const QString path = file_path();
    if (path.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The size is checked before any parsing; the set is also marked save protected so the large
    // file is not replaced by an empty set.
    if (file.size() > max_file_size) {
        save_protected = true;
        qDebug().noquote() << "brush set load error:" << path;
        return false;
    }
    QDataStream in(&file);
    if (!read(in)) {
        // Keep what was whole, and never overwrite the damaged file with it.
        save_protected = true;
        qDebug().noquote() << "brush set load error:" << path;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- c_brushes_list

c_brushes_list::c_brushes_list() { load_all(); }

// The result is discarded here; failures only show in the debug lines written by save_list and
// save.
c_brushes_list::~c_brushes_list() { save_all(); }

void c_brushes_list::add(c_brushes* set)
{
    // The list takes ownership of the pointer; null is ignored.
    if (set)
        sets.emplace_back(set);
}

bool c_brushes_list::save_all()
{
    // Calling save before testing ok means every set is still attempted after an earlier failure.
    bool ok = save_list();
    for (const auto& set : sets)
        ok = set->save() && ok;
    return ok;
}

bool c_brushes_list::save_list() const
{
    zk::c_string_list names;
    for (const auto& set : sets)
        names.add(set->name.toLocal8Bit().toStdString());
    const QString dir = app_brush_set_dir();
    bool ok = QDir().mkpath(dir);
    if (ok) {
        try {
            ok = names.save((dir + QStringLiteral("/bslist.txt")).toLocal8Bit().toStdString());
        } catch (...) {
            ok = false;
        }
        if (!ok)
            qDebug().noquote() << "brush set list save error:" << dir;
    }
    return ok;
}

void c_brushes_list::load_all()
{
    const QString list_path = app_brush_set_dir() + QStringLiteral("/bslist.txt");
    // A missing list file leaves the list empty and is not treated as an error.
    if (!QFileInfo(list_path).isFile())
        return;
    zk::c_string_list names;
    try {
        names.load(list_path.toLocal8Bit().toStdString());
    } catch (...) {
        qDebug().noquote() << "brush set list load error:" << list_path;
        return;
    }
    std::set<QString> seen;
    // Stops once max_sets sets are accepted; later names are ignored.
    for (int i = 0; i < names.count() && int(sets.size()) < max_sets; ++i) {
        const QString name = to_qstring_local8bit(names.at(i));
        // Among duplicate names only the first one that has a file is kept.
        if (!brush_set_name_valid(name) || seen.count(name))
            continue;
        auto set = std::make_unique<c_brushes>(name);
        if (!QFileInfo(set->file_path()).isFile())
            continue;
        seen.insert(name);
        // The result is ignored: a damaged set is still listed with the items it read whole, and
        // load has marked it save protected.
        set->load();
        sets.push_back(std::move(set));
    }
}

// ---------------------------------------------------------------- c_brush_set_ui

c_brush_set_ui::c_brush_set_ui() { app_add_brush_set_ui(this); }

// Removes the view from the application model so it is no longer notified after destruction.
c_brush_set_ui::~c_brush_set_ui() { app_remove_brush_set_ui(this); }
