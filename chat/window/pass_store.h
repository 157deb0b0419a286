#pragma once
// The passes servers hand out, kept in the chat client's settings under the keys the
// window makes (pass_key). A server may send pass lines as fast as it likes: the
// settings file is written at most once per write interval. A pass stored after a
// quiet interval is written at once; the others wait for tick() (the window's slow
// timer) or flush() (when the window saves its settings, also on a stop signal).
// Look-ups see the waiting passes first, then the stored ones, read from the file
// once after each write: greetings read no file of their own.
#include <QString>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class c_pass_store {
public:
    static constexpr uint32_t write_interval_ms = 5000;

    // The settings of that name (NSettings) hold the passes.
    explicit c_pass_store(const QString& settings_name = QString()) : m_settings_name(settings_name) {}

    QString load(const QString& key);
    void store(const QString& key, const QString& pass);
    // Writes the waiting passes once the interval since the last write has passed.
    void tick();
    // Writes the waiting passes now; true when none is left waiting.
    bool flush();

    bool waiting() const { return !m_waiting.empty(); }
    // The settings writes made so far.
    int writes() const { return m_writes; }

private:
    bool write();

    QString m_settings_name;
    std::vector<std::pair<QString, QString>> m_waiting; // oldest first
    std::map<QString, QString> m_known;                 // the stored passes, when m_read
    bool m_read = false;
    uint32_t m_last_write = 0;
    bool m_wrote = false;
    int m_writes = 0;
};
