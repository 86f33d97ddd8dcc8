#include "assets/content_index.h"
#include "code/params.h"
#include "code/registry.h"
#include "mesh_asset/mesh_asset.h"
#include "mesh_asset/mesh_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>
#include <vector>

namespace korvale::mesh_asset {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string system_text(int err) {
    return std::generic_category().message(err);
}

Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return Error{system_text(EISDIR)};
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return Error{system_text(errno != 0 ? errno : EIO)};
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[1 << 16];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        bytes.insert(bytes.end(), buffer, buffer + got);
        if (got < sizeof buffer) break;
    }
    if (std::ferror(file.get())) return Error{system_text(errno != 0 ? errno : EIO)};
    return bytes;
}

bool ends_with_kmesh(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.ends_with(".kmesh");
}

}  // namespace

Result<MeshData> load_baked_mesh(const std::filesystem::path& path) {
    const std::string shown = path.string();
    if (!ends_with_kmesh(shown)) {
        return with_context(shown,
                            Error{"only .kmesh meshes load in a shipped game (Build Game converts models)"});
    }
    Result<std::vector<std::uint8_t>> bytes = read_file_bytes(path);
    if (!bytes) return with_context(shown, bytes.take_error());
    Result<MeshData> mesh = decode_kmesh(*bytes);
    if (!mesh) return with_context(shown, mesh.take_error());
    return mesh;
}

Result<MeshData> load_mesh(std::string_view name, const MeshSource& source, std::uint32_t variant) {
    if (source.description) {
        const MeshAsset& description = *source.description;
        const MeshGeneratorEntry* generator = code::find_mesh_generator(description.generator);
        if (!generator || !generator->entry) {
            return Error{
                fmt::format("mesh '{}': no mesh generator '{}' in the code", name, description.generator)};
        }
        const Params params(generator->params, description.params);
        MeshBuilder built = generator->entry(params, variant);
        return MeshData{.vertices = std::move(built.vertices), .indices = std::move(built.indices)};
    }
    if (!source.path) return Error{fmt::format("no mesh '{}' in content", name)};
    return load_baked_mesh(*source.path);
}

MeshSource find_mesh_source(const ContentIndex& content, std::string_view name) {
    MeshSource source;
    if (const auto it = content.meshes.find(name); it != content.meshes.end() && it->second) {
        source.description = it->second.get();
    }
    if (const auto it = content.mesh_entries.find(name); it != content.mesh_entries.end())
        source.path = &it->second;
    return source;
}

Result<MeshData> load_mesh(const ContentIndex& content, std::string_view name, std::uint32_t variant) {
    return load_mesh(name, find_mesh_source(content, name), variant);
}

}  // namespace korvale::mesh_asset
