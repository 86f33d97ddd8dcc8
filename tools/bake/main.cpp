// bake: turns the content sources into the engine's files.
//
//     bake SOURCES CONTENT          writes every output of SOURCES/bake.ron under CONTENT
//     bake --check SOURCES CONTENT  writes nothing; lists each output that differs and fails if any does
//
// Maps are baked with the compiled-in content code's editor tools.

#include "code/registry.h"
#include "content/Code/content.h"
#include "tools/bake/bake.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using namespace korvale;

int main(int argc, char** argv) {
    // Map sources run the compiled-in editor tools and terrain generators.
    code::install_content(code::register_content);
    std::vector<std::string_view> args(argv + 1, argv + argc);
    const bool check = !args.empty() && args.front() == "--check";
    if (check) args.erase(args.begin());
    if (args.size() != 2) {
        std::fputs("usage: bake [--check] SOURCES CONTENT\n", stderr);
        return 2;
    }
    const fs::path sources(args[0]);
    const fs::path content(args[1]);
    Result<std::vector<std::uint8_t>> list_text = bake::read_source(sources / "bake.ron");
    if (!list_text) {
        fmt::print(stderr, "bake: {}\n", list_text.error());
        return 1;
    }
    Result<bake::BakeList> list = bake::read_bake_list(
        std::string_view(reinterpret_cast<const char*>(list_text->data()), list_text->size()));
    if (!list) {
        fmt::print(stderr, "bake: bake.ron: {}\n", list.error());
        return 1;
    }
    Result<std::vector<bake::BakedFile>> baked = bake::bake_all(*list, sources);
    if (!baked) {
        fmt::print(stderr, "bake: {}\n", baked.error());
        return 1;
    }
    int differing = 0;
    for (const bake::BakedFile& file : *baked) {
        const fs::path path = content / file.path;
        Result<std::vector<std::uint8_t>> current = bake::read_source(path);
        if (current && *current == file.bytes) continue;
        if (check) {
            fmt::print("differs: {}\n", file.path);
            ++differing;
            continue;
        }
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.bytes.data()),
                  static_cast<std::streamsize>(file.bytes.size()));
        if (!out) {
            fmt::print(stderr, "bake: {}: it can't be written\n", path.string());
            return 1;
        }
        fmt::print("baked {}\n", file.path);
    }
    return differing == 0 ? 0 : 1;
}
