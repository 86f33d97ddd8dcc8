/*
 * Turns the names in a module's fields into assets held by the content host, with at most one
 * warning for a lookup that fails. The clip lookups form a chain: a field name is built, its text
 * is split at the slash, the mesh is fetched, and the clip is searched for by name in that mesh's
 * skeleton.
 */
#include "code/factory_context.h"

#include "skeleton/skeleton.h"

#include <fmt/format.h>

namespace korvale {

std::shared_ptr<const ParticleEffect> FactoryContext::find_particle_effect(std::string_view name) const {
    if (name.empty()) return nullptr;
    std::shared_ptr<const ParticleEffect> effect = host.particle_effect(name);
    if (!effect) host.warn(fmt::format("{}: no particle effect '{}'", object_name, name));
    return effect;
}

std::shared_ptr<const Tire> FactoryContext::find_tire(std::string_view name) const {
    std::shared_ptr<const Tire> tire = host.tire(name);
    if (!tire) host.warn(fmt::format("{}: no tire '{}' in content/Tires", object_name, name));
    return tire;
}

std::optional<MeshSkeleton> FactoryContext::mesh_skeleton(std::string_view name) const {
    std::optional<MeshSkeleton> mesh = host.mesh_skeleton(name);
    if (!mesh) host.warn(fmt::format("{}: mesh '{}' is missing or has no skeleton", object_name, name));
    return mesh;
}

std::optional<ClipHandle> FactoryContext::find_clip_ref(std::string_view reference) const {
    const std::string mesh_name = code::clip_ref_mesh(reference);
    const std::string clip_name = code::clip_ref_clip(reference);
    if (mesh_name.empty()) return std::nullopt;
    std::optional<MeshSkeleton> mesh = mesh_skeleton(mesh_name);
    // mesh_skeleton has already warned, so a second text here would report the same problem twice.
    if (!mesh) return std::nullopt;
    if (mesh->skeleton) {
        if (const std::optional<std::size_t> clip = code::index_of_name(mesh->skeleton->clips, clip_name)) {
            // The clip is kept as an index, which still holds after the mesh has been moved into
            // the handle.
            return ClipHandle{.mesh = std::move(*mesh), .clip = *clip};
        }
    }
    // Reached by an unknown clip name and also by a mesh whose skeleton pointer is null.
    host.warn(fmt::format("{}: '{}' has no animation '{}'", object_name, mesh_name, clip_name));
    return std::nullopt;
}

std::optional<ClipHandle> FactoryContext::read_animation_field(std::string_view prefix,
                                                               std::string_view name) const {
    return find_clip_ref(fields.text(code::animation_field_name(prefix, name)));
}

void FactoryContext::warn(std::string_view text) const {
    host.warn(fmt::format("{}: {}", object_name, text));
}

namespace code {

std::string clip_ref_mesh(std::string_view reference) {
    const std::size_t slash = reference.find('/');
    return std::string(trim(slash == std::string_view::npos ? reference : reference.substr(0, slash)));
}

std::string clip_ref_clip(std::string_view reference) {
    // Only the first slash splits: "horse / walk/fast" gives the mesh "horse" and the clip
    // "walk/fast".
    const std::size_t slash = reference.find('/');
    if (slash == std::string_view::npos) return std::string();
    return std::string(trim(reference.substr(slash + 1)));
}

std::string animation_field_name(std::string_view prefix, std::string_view name) {
    // No separator is put between the two parts, so a prefix brings its own: "left_" and "idle"
    // give "left_idle_animation".
    return fmt::format("{}{}_animation", prefix, name);
}

}  // namespace code
}  // namespace korvale
