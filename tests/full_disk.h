#pragma once
// Conditions for saves that must fail without losing anything, usable as root
// (which a read-only folder does not stop) and as any other user.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace zk_test {

// While alive, no file of this process may grow past `bytes`: writes beyond it
// fail as they do on a full disk (SIGXFSZ ignored, so the write reports EFBIG).
class disk_full {
public:
    explicit disk_full(uint64_t bytes = 0)
    {
        m_old_signal = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit small = m_old;
        small.rlim_cur = rlim_t(bytes);
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~disk_full()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_old_signal);
    }
    disk_full(const disk_full&) = delete;
    disk_full& operator=(const disk_full&) = delete;

private:
    rlimit m_old{};
    void (*m_old_signal)(int) = SIG_DFL;
};

// A folder nobody may create files in, root included.
inline std::string unwritable_folder() { return "/proc"; }

// The names in a folder, sorted (to show that a failed save left no stray file).
inline std::string names_in(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names)
        out += (out.empty() ? "" : " ") + n;
    return out;
}

} // namespace zk_test
