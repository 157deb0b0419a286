/*
 * Scoped temporary folders and whole-file reads and writes for the tests; the streams open in
 * binary mode so CR, LF and NUL bytes pass through unchanged.
 */
#pragma once
// A fresh temporary folder per test, removed with the object.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace zk_test {

struct temp_dir {
    std::filesystem::path path;
    temp_dir()
    {
        std::random_device rd;
        // Two random_device draws keep folder names apart between runs.
        path = std::filesystem::temp_directory_path() / ("zk_test_" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path);
    }
    ~temp_dir()
    {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

inline std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_all(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

} // namespace zk_test
