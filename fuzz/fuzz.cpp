// The part of the frame every harness links: the seed writer started by "-write_seeds=DIR", the
// property check and the project file lookup of fuzz.h.

#include "fuzz/fuzz.h"

#ifdef KORVALE_FUZZ_CONTENT
#include "code/registry.h"
#include "content/Code/content.h"
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace korvale::fuzz {
namespace {

// Writes seeds() as DIR/seed-0000, DIR/seed-0001, ...; answers the process's exit status.
int write_seeds(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "fuzz: %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    const std::vector<Bytes> all = seeds();
    for (std::size_t i = 0; i < all.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "seed-%04zu", i);
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(all[i].data()), static_cast<std::streamsize>(all[i].size()));
        if (!out) {
            std::fprintf(stderr, "fuzz: %s: cannot write %s\n", dir.c_str(), name);
            return 1;
        }
    }
    return 0;
}

}  // namespace

void check(bool holds, std::string_view what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes tagged(std::uint8_t tag, std::span<const std::uint8_t> body) {
    Bytes out{tag};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<Frame> frames_of(std::span<const std::uint8_t> input, std::size_t max_frames) {
    std::vector<Frame> frames;
    std::size_t at = 0;
    while (at < input.size() && frames.size() < max_frames) {
        Frame& frame = frames.emplace_back();
        const std::size_t count = input[at++];
        for (std::size_t i = 0; i < count && at + 2 <= input.size(); ++i) {
            const std::size_t length =
                std::min<std::size_t>(input[at] | (input[at + 1] << 8), input.size() - at - 2);
            at += 2;
            frame.push_back(input.subspan(at, length));
            at += length;
        }
    }
    return frames;
}

std::vector<Bytes> project_files(std::string_view suffix) {
    const std::filesystem::path root = KORVALE_SOURCE_DIR;
    std::vector<std::filesystem::path> found;
    const auto consider = [&](const std::filesystem::path& p) {
        const std::string name = p.filename().string();
        std::error_code ec;
        if (name.ends_with(suffix) && std::filesystem::is_regular_file(p, ec) &&
            std::filesystem::file_size(p, ec) <= file_input_bytes && !ec)
            found.push_back(p);
    };
    consider(root / "project.ron");
    for (const char* folder : {"content", "content-src", "tests/fixtures"}) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root / folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            consider(it->path());
    }
    std::sort(found.begin(), found.end());
    std::vector<Bytes> files;
    for (const std::filesystem::path& p : found) {
        std::ifstream in(p, std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

}  // namespace korvale::fuzz

// libFuzzer calls this before it reads its own flags, so a flag put into the arguments here counts as
// one given on the command line.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
#ifdef KORVALE_FUZZ_CONTENT
    korvale::code::install_content(korvale::code::register_content);
#endif
    constexpr std::string_view seeds_flag = "-write_seeds=";
    constexpr std::string_view max_len_flag = "-max_len=";
    bool max_len_given = false;
    for (int i = 1; i < *argc; ++i) {
        const std::string_view arg = (*argv)[i];
        if (arg.starts_with(seeds_flag))
            std::exit(korvale::fuzz::write_seeds(std::filesystem::path(arg.substr(seeds_flag.size()))));
        max_len_given = max_len_given || arg.starts_with(max_len_flag);
    }
    if (korvale::fuzz::max_input_bytes == 0 || max_len_given) return 0;
    // The arguments with "-max_len=N" after the program's path. libFuzzer may keep pointers into them
    // for the whole run, so they live as long as the process; this runs once, before any fuzzing.
    static std::string max_len = std::string(max_len_flag) + std::to_string(korvale::fuzz::max_input_bytes);
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, max_len.data());
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
    return 0;
}
