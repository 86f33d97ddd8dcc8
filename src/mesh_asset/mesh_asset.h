#pragma once
// Mesh descriptions and mesh loading.
//
// Every mesh that content names is made by `mesh_asset::load_mesh` from that name: either a mesh
// description (a "*.mesh.ron" file: the name of a mesh generator compiled into the program and the
// numbers to run it with) or a baked ".kmesh" file. A shipped game loads no other model file.

#include "code/prop_value.h"
#include "base/result.h"
#include "mesh_asset/mesh_data.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace korvale {

struct ContentIndex;

// A "*.mesh.ron" file: one record, optionally named "MeshAsset", every field optional.
struct MeshAsset {
    std::string description = {};  // free text; loading doesn't use it
    std::string generator = {};    // a registered mesh generator's name
    ParamValues params = {};       // parameter name -> number

    // Equal fields, the params as the same names with equal numbers (so a NaN is never equal).
    bool operator==(const MeshAsset&) const = default;

    // Reads a whole description file. Keys of other names are skipped with their values; a key
    // given twice fails the file.
    static Result<MeshAsset> read(std::string_view text);
};

namespace mesh_asset {

// `MeshAsset::read` in the shape the content scan's reader table takes (`ContentReaders::mesh`).
Result<std::shared_ptr<const MeshAsset>> read_description(std::string_view text);

// What the content holds under one mesh name: its description, its file, either or neither.
// Both are borrowed for the call.
struct MeshSource {
    const MeshAsset* description = nullptr;
    const std::filesystem::path* path = nullptr;
};

// What the content index holds under a mesh name: its description in `meshes`, its file in
// `mesh_entries`. Views into the index.
MeshSource find_mesh_source(const ContentIndex& content, std::string_view name);

// `load_mesh` of what the index holds under `name`.
Result<MeshData> load_mesh(const ContentIndex& content, std::string_view name, std::uint32_t variant);

// Makes the mesh of `name`: a description runs its generator with its params and `variant`
// (texts without a path); otherwise the file must be a ".kmesh" (in any letter case), read whole and
// decoded (texts "{path}: {problem}"). A baked file ignores the variant.
Result<MeshData> load_mesh(std::string_view name, const MeshSource& source, std::uint32_t variant);

// The largest baked mesh file read; a larger one fails with "it is larger than {} bytes" unread.
inline constexpr std::size_t max_kmesh_file_bytes = std::size_t{256} << 20;

// Reads and decodes one baked file (only a plain file is read: `os::read_file`); errors carry the
// path in front.
Result<MeshData> load_baked_mesh(const std::filesystem::path& path);

}  // namespace mesh_asset
}  // namespace korvale
