#pragma once
// The settings store of the programs: one INI file in the program folder,
// app_dir_path() + "/" + name + ".ini" (the empty name gives ".ini").
//
// The file is written back through the safe save (base/save_device.h) and never in
// place: the settings object works on a private copy, and write_back() (also run
// when the object goes) checks the copy (read back, every key and value as set) and
// then replaces the file in one step, only when its content changed. A failed
// write-back is traced with its reason and leaves the file as it was; a link at the
// path is replaced, never followed.
//
// The file may hold per-server passes, so it is created readable by its owner only
// (0600) and kept so when it is written back. Keys the callers build from outside
// text (server names, user names) go through key_from_text(), which percent-encodes
// the text so that "/" (or "\") cannot open groups and "%" stays unambiguous.
//
// The working copy lives in a folder of its own (0700, ".zkset-" and six random characters)
// beside the settings file, locked while the object lives (platform/folder_lock.h);
// only when that folder cannot be made does it go to the user's runtime folder
// ($XDG_RUNTIME_DIR), never to the shared temporary folder.
// Every settings object first removes the copies whose lock is free: those of
// programs that were killed, so no pass outlives them there.
//
// A file that is there but cannot be read (larger than 16 MB, or unreadable) reads
// as empty, and the first write-back keeps it as "<file>.bak".
#include <QByteArray>
#include <QSettings>
#include <QString>

class NSettings : public QSettings {
public:
    explicit NSettings(const QString& name);
    // Writes back what changed (see write_back).
    ~NSettings() override;

    // Writes the settings to the file now when they differ from it; true when the
    // file holds them. On failure the file is untouched and error() says why.
    bool write_back();
    QString error() const { return m_error; }
    // The settings file (fileName() is the private working copy).
    QString file_path() const { return m_path; }

    static QString file_path_for(const QString& name);
    static QString key_from_text(const QString& text);
    // The whole number at `key` clamped to [lo, hi]; `fallback` when there is none.
    int int_value(const QString& key, int fallback, int lo, int hi) const;

private:
    struct working_copy;
    static working_copy make_working_copy(const QString& path);
    NSettings(const QString& path, working_copy copy);

    QString m_path;
    QByteArray m_on_disk; // the file's content when it was read or last written
    QString m_error;
    int m_lock = -1;         // holds the working copy's folder
    bool m_keep_old = false; // the file could not be read: kept as .bak when replaced
};
