#pragma once
// The settings store of the programs: one INI file in the program folder,
// app_dir_path() + "/" + name + ".ini" (the empty name gives ".ini").
//
// The file may hold per-server passes, so it is created readable by its owner only
// (0600) and kept so when it is written back. Keys the callers build from outside
// text (server names, user names) go through key_from_text(), which percent-encodes
// the text so that "/" (or "\") cannot open groups and "%" stays unambiguous.
#include <QSettings>
#include <QString>

class NSettings : public QSettings {
public:
    explicit NSettings(const QString& name);
    ~NSettings() override;

    static QString file_path_for(const QString& name);
    static QString key_from_text(const QString& text);
};
