/*
 * Holds passes in memory and writes them to the settings in batches. store queues a pass and calls
 * tick. tick writes on the first store, or once write_interval_ms has passed since the last write
 * attempt. A successful write empties the queue and drops the cached stored passes, so the next
 * load reads the settings again.
 */
#include "chat/window/pass_store.h"

#include <algorithm>

#include "chat/window/zelk_chat.h"
#include "platform/clock.h"
#include "widgets/nsettings.h"

QString c_pass_store::load(const QString& key)
{
    // Searched newest first; store keeps at most one waiting pass per key anyway.
    for (auto w = m_waiting.rbegin(); w != m_waiting.rend(); ++w)
        if (w->first == key)
            return w->second;
    if (!m_read) {
        // The stored passes, read once until the next write changes them.
        NSettings s(m_settings_name);
        m_known.clear();
        // Only keys starting with "p_" are taken as passes.
        for (const QString& k : s.childKeys())
            if (k.startsWith(QLatin1String("p_")))
                m_known[k] = s.value(k).toString();
        m_read = true;
    }
    const auto known = m_known.find(key);
    return known == m_known.end() ? QString() : known->second;
}

void c_pass_store::store(const QString& key, const QString& pass)
{
    // Storing a key again replaces its waiting pass and moves it to the end, the newest place.
    m_waiting.erase(std::remove_if(m_waiting.begin(), m_waiting.end(), [&](const auto& w) { return w.first == key; }),
                    m_waiting.end());
    m_waiting.emplace_back(key, pass);
    // The settings keep the newest passes only: older waiting ones would go anyway.
    if (m_waiting.size() > size_t(max_stored_passes))
        m_waiting.erase(m_waiting.begin());
    tick();
}

void c_pass_store::tick()
{
    if (!m_waiting.empty() && (!m_wrote || zk::deadline_passed(zk::now_ms(), m_last_write + write_interval_ms)))
        write();
}

bool c_pass_store::flush() { return m_waiting.empty() || write(); }

bool c_pass_store::write()
{
    // The time is taken before writing, so a failed write also waits a full interval before the
    // next try.
    m_wrote = true;
    m_last_write = zk::now_ms();
    ++m_writes;
    NSettings s(m_settings_name);
    for (const auto& [key, pass] : m_waiting)
        remember_pass(s, key, pass);
    if (!s.write_back())
        return false; // traced; tried again after the interval
    m_waiting.clear();
    // Drops the cache: the next load reads what was just written back from the settings.
    m_read = false;
    m_known.clear();
    return true;
}
