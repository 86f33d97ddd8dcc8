/*
 * Turns a mesh name into mesh data. find_mesh_source looks the name up in the content index, and
 * load_mesh then either runs a generator or hands the path to load_baked_mesh, which reads the
 * file and passes its bytes to decode_kmesh. Failures come back as error values whose text names
 * the mesh or the path, so callers can show them as they are.
 */
#include "assets/content_index.h"
#include "code/params.h"
#include "code/registry.h"
#include "mesh_asset/mesh_asset.h"
#include "mesh_asset/mesh_reader.h"
#include "platform/os/files/read_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <vector>

namespace korvale::mesh_asset {
namespace {

bool ends_with_kmesh(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 can be in a plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.ends_with(".kmesh");
}

}  // namespace

Result<MeshData> load_baked_mesh(const std::filesystem::path& path) {
    const std::string shown = path.string();
    // Checked on the name alone, before the disk is touched.
    if (!ends_with_kmesh(shown)) {
        return with_context(shown,
                            Error{"only .kmesh meshes load in a shipped game (Build Game converts models)"});
    }
    Result<std::vector<std::uint8_t>> bytes = os::read_file_bytes(path, max_kmesh_file_bytes);
    if (!bytes) return with_context(shown, bytes.take_error());
    // The decoder knows only bytes, so its errors get the path added here.
    Result<MeshData> mesh = decode_kmesh(*bytes);
    if (!mesh) return with_context(shown, mesh.take_error());
    return mesh;
}

Result<MeshData> load_mesh(std::string_view name, const MeshSource& source, std::uint32_t variant) {
    // A description wins when the name also has a file, and its failure is final: a missing
    // generator doesn't fall back to the baked mesh.
    if (source.description) {
        const MeshAsset& description = *source.description;
        const MeshGeneratorEntry* generator = code::find_mesh_generator(description.generator);
        if (!generator || !generator->entry) {
            return Error{
                fmt::format("mesh '{}': no mesh generator '{}' in the code", name, description.generator)};
        }
        const Params params(generator->params, description.params);
        MeshBuilder built = generator->entry(params, variant);
        // Only vertices and indices are moved over, so a generated mesh has no texture, matcaps or
        // skeleton.
        return MeshData{.vertices = std::move(built.vertices), .indices = std::move(built.indices)};
    }
    if (!source.path) return Error{fmt::format("no mesh '{}' in content", name)};
    return load_baked_mesh(*source.path);
}

MeshSource find_mesh_source(const ContentIndex& content, std::string_view name) {
    MeshSource source;
    // An entry may hold a null pointer, which counts as no description.
    if (const auto it = content.meshes.find(name); it != content.meshes.end() && it->second) {
        source.description = it->second.get();
    }
    // Looked up even when a description was found; load_mesh makes the choice. The pointers stay
    // valid only while the index keeps these entries.
    if (const auto it = content.mesh_entries.find(name); it != content.mesh_entries.end())
        source.path = &it->second;
    return source;
}

Result<MeshData> load_mesh(const ContentIndex& content, std::string_view name, std::uint32_t variant) {
    return load_mesh(name, find_mesh_source(content, name), variant);
}

}  // namespace korvale::mesh_asset
