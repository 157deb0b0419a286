// Brush sets: named lists of saved brushes.
//
// Each set lives in its own file "<name>.zbs" in the folder "brush_set" under
// the program folder; "bslist.txt" there lists the sets in their order (names
// joined by CR LF). A set file is a QDataStream at its default settings:
//   qint32 version (1), qint32 item count, then per item: QString name,
//   qint32 member count, then per member: qint16 id, qint8 type and the value
//   (0: qint32 truncated, 1: bool, 2: double, 3: QString).
// A file of version 2 or more comes from a newer program: the set loads empty
// and is never written, so that file is kept as it is.
//
// Set files and the list file may be damaged or hostile:
// - every field's stream status is checked; a set is kept as far as it is whole
//   (the items read completely) and is then marked save protected, so the damaged
//   file is not overwritten with less than it held;
// - item and member counts are capped, and so is the size of a file read;
// - every number is clamped to its id's range and every text cut as it is read
//   (brush_param_set_in_range), so a chosen item never carries a value the
//   controls or the engine cannot take;
// - a set name is one path component (not empty, no "/" or "\", not "." or "..",
//   no control characters, bounded length) and its file stays inside the folder;
//   a listed name that fails is skipped;
// - saves are atomic (the old file stays until the new one is complete) and a
//   failed save is reported by the result and a debug line.
#pragma once

#include <memory>
#include <vector>

#include <QDataStream>
#include <QString>

#include "paint/brush_param.h"

// One saved brush.
class c_brushes_item {
public:
    c_brush_param param;
    QString name;
};

// One brush set.
class c_brushes {
public:
    static constexpr int max_items = 10000;
    static constexpr int max_members = 1024;
    static constexpr qint64 max_file_size = 64 * 1024 * 1024;

    c_brushes() = default;
    explicit c_brushes(const QString& set_name) : name(set_name) {}
    virtual ~c_brushes();

    // Writes the version, the count and every item.
    void write(QDataStream& out) const;
    void write_item(QDataStream& out, const c_brushes_item& item) const;
    // Reads a set and appends its items; false when the stream was damaged.
    bool read(QDataStream& in);

    // The set's file; empty when the name is not a valid set name.
    QString file_path() const;
    // Unless save protected, replaces the set's file atomically; false on failure.
    bool save() const;
    // Reads the set's file; false when it is missing, unreadable or damaged.
    bool load();

    std::vector<std::unique_ptr<c_brushes_item>> items;
    QString name;
    bool save_protected = false;
};

// All brush sets. Loads the listed sets on construction and writes the list and
// every set on destruction.
class c_brushes_list {
public:
    static constexpr int max_sets = 1000;

    c_brushes_list();
    virtual ~c_brushes_list();

    void add(c_brushes* set);
    // Writes "bslist.txt" (creating the folder) and every set; false when any
    // write failed.
    bool save_all();
    // Writes "bslist.txt" only (creating the folder); false when it failed.
    bool save_list() const;
    void load_all();

    std::vector<std::unique_ptr<c_brushes>> sets;
};

// An observer base for views of the brush sets; registers with the application
// model while it lives.
class c_brush_set_ui {
public:
    c_brush_set_ui();
    virtual ~c_brush_set_ui();
};

// The folder of the brush sets: the program folder followed by "/brush_set".
QString app_brush_set_dir();

// Whether name can name a set file: one path component, not empty, no
// separators, no control characters, not "." or "..", at most 200 characters.
bool brush_set_name_valid(const QString& name);
