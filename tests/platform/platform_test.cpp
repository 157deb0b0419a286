/*
 * Checks the platform layer on the host: debug output reaching Qt's message handler, SSE2
 * detection on x86-64, directory scanning by wildcard pattern, and file sizes.
 */
#include "platform/cpu.h"
#include "platform/dir_scan.h"
#include "platform/file.h"
#include "platform/trace.h"

#include <QStringList>
#include <QtGlobal>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {
QStringList captured;
void capture(QtMsgType, const QMessageLogContext&, const QString& msg) { captured << msg; }
} // namespace

TEST(Platform, TraceGoesToTheDebugOutput)
{
    captured.clear();
    // The old handler is put back right after the call, so only this one message is captured and
    // later tests log as before.
    auto old = qInstallMessageHandler(capture);
    zk::sys::debug_output("hello 12");
    qInstallMessageHandler(old);
    ASSERT_EQ(captured.size(), 1);
    EXPECT_EQ(captured[0], "hello 12");
}

TEST(Platform, Sse2OnX86_64)
{
#if defined(__x86_64__)
    EXPECT_TRUE(zk::sys::cpu_has_sse2());
#endif
}

TEST(Platform, DirScanSortedAndMatched)
{
    namespace fs = std::filesystem;
    // The process id keeps the folder apart from other runs; it is removed at the end.
    const fs::path dir = fs::temp_directory_path() / ("zk_scan_" + std::to_string(::getpid()));
    fs::create_directories(dir / "Sub");
    for (const char* n : {"b.txt", "a.TXT", "c", ".hidden.txt"})
        std::ofstream(dir / n) << "x";
    auto names = [](const std::vector<zk::sys::dir_entry>& v) {
        std::string s;
        for (const auto& e : v)
            s += e.name + (e.is_dir ? "/ " : " ");
        return s;
    };
    // Names come in byte order, so the dot file and the capitalised folder lead; folders are
    // marked with a slash, and *.* also matches c, which has no dot.
    EXPECT_EQ(names(zk::sys::scan_dir((dir / "*").string())), ".hidden.txt Sub/ a.TXT b.txt c ");
    EXPECT_EQ(names(zk::sys::scan_dir((dir / "*.*").string())), ".hidden.txt Sub/ a.TXT b.txt c ");
    // The match ignores case, taking a.TXT and the hidden file but not the folder.
    EXPECT_EQ(names(zk::sys::scan_dir((dir / "*.txt").string())), ".hidden.txt a.TXT b.txt ");
    EXPECT_EQ(names(zk::sys::scan_dir((dir / "nothing" / "*").string())), "");
    EXPECT_EQ(zk::sys::file_size((dir / "c").string()), 1);
    // A folder gives -1 rather than a size.
    EXPECT_EQ(zk::sys::file_size(dir.string()), -1);
    fs::remove_all(dir);
}
