// Replays a fuzz corpus: every file under the given folders (or the given files)
// goes through LLVMFuzzerTestOneInput once. Used as an ordinary test, so it fails
// (exit 1, saying why) when a path given is missing, a folder or file cannot be
// read, or nothing was replayed: a corpus that is not there tests nothing.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

bool run_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad()) {
        std::fprintf(stderr, "cannot read %s\n", p.c_str());
        return false;
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int count = 0;
    bool failed = false;
    auto replay = [&](const fs::path& file) {
        if (run_file(file))
            ++count;
        else
            failed = true;
    };
    for (int i = 1; i < argc; ++i) {
        const fs::path p(argv[i]);
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            fs::recursive_directory_iterator it(p, ec), end;
            for (; !ec && it != end; it.increment(ec))
                if (it->is_regular_file())
                    replay(it->path());
            if (ec) {
                std::fprintf(stderr, "cannot read the folder %s: %s\n", p.c_str(), ec.message().c_str());
                failed = true;
            }
        } else if (fs::is_regular_file(p, ec)) {
            replay(p);
        } else {
            std::fprintf(stderr, "no corpus folder or file %s\n", p.c_str());
            failed = true;
        }
    }
    std::printf("replayed %d inputs\n", count);
    if (count == 0) {
        std::fprintf(stderr, "nothing was replayed\n");
        failed = true;
    }
    return failed ? 1 : 0;
}
