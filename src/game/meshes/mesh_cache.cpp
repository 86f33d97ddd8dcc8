#include "game/meshes/mesh_cache.h"

#include "code/params.h"
#include "code/registry.h"

#include <cassert>
#include <functional>

namespace korvale {

std::size_t MeshCache::KeyHash::operator()(const Key& key) const {
    return std::hash<std::string>{}(key.name) ^ (std::size_t(key.variant) * 0x9E3779B97F4A7C15ull);
}

MeshCache MeshCache::with_box(bool keep_render_data) {
    MeshCache cache;
    cache.keep_render_data = keep_render_data;
    const std::uint32_t box = cache.slot_for("#box", 0);
    assert(box == 0);
    MeshData mesh;
    if (const MeshGeneratorEntry* generator = code::find_mesh_generator("Box");
        generator && generator->entry) {
        MeshBuilder built = generator->entry(Params(generator->params), 0);
        mesh.vertices = std::move(built.vertices);
        mesh.indices = std::move(built.indices);
    }
    GameMesh::build(cache, box, mesh, std::nullopt);
    return cache;
}

std::uint32_t MeshCache::slot_for(std::string_view name, std::uint32_t variant) {
    Key key{std::string(name), variant};
    if (const auto it = index.find(key); it != index.end()) return it->second;
    const std::uint32_t number = static_cast<std::uint32_t>(slots.size());
    slots.emplace_back();
    index.emplace(std::move(key), number);
    return number;
}

std::uint32_t MeshCache::get_or_load(const MeshContent& content, std::string_view name, std::uint32_t variant,
                                     std::vector<std::string>& problems) {
    if (name.empty()) return 0;
    const mesh_asset::MeshSource source = content.find_mesh(name);
    const std::uint32_t effective = source.description ? variant : 0;
    const std::uint32_t number = slot_for(name, effective);
    std::optional<MeshAsset> made_from;
    if (source.description) made_from = *source.description;

    const std::shared_ptr<const GameMesh>& current = slots[number];
    if (current && current->made_from == made_from) return number;

    Result<MeshData> loaded = mesh_asset::load_mesh(name, source, effective);
    if (!loaded) {
        problems.push_back(loaded.error());
        return 0;
    }
    GameMesh::build(*this, number, *loaded, std::move(made_from));
    return number;
}

std::optional<MeshSkeleton> MeshCache::get_skeleton(const MeshContent& content, std::string_view name,
                                                    std::vector<std::string>& problems) {
    if (name.empty()) return std::nullopt;
    const std::uint32_t number = get_or_load(content, name, 0, problems);
    const std::shared_ptr<const GameMesh> mesh = slot(number);
    if (!mesh || !mesh->skeleton) return std::nullopt;
    return MeshSkeleton{.slot = number, .skeleton = mesh->skeleton};
}

std::uint32_t MeshCache::slot_with(std::string_view name, const MeshData& mesh) {
    const std::uint32_t number = slot_for(name, 0);
    if (!slots[number]) GameMesh::build(*this, number, mesh, std::nullopt);
    return number;
}

std::shared_ptr<const TriangleTree> MeshCache::get_collision(const MeshContent& content,
                                                             std::string_view name,
                                                             std::vector<std::string>& problems) {
    if (name.empty()) return nullptr;
    const std::shared_ptr<const GameMesh> mesh = slot(get_or_load(content, name, 0, problems));
    return mesh ? mesh->triangle_tree : nullptr;
}

std::shared_ptr<const GameMesh> MeshCache::slot(std::uint32_t number) const {
    return number < slots.size() ? slots[number] : nullptr;
}

}  // namespace korvale
