#pragma once
// What a module's factory gets, and the lookups content code makes through it.
//
// A factory (and `ModuleRuntime::reload_fields`) gets the module's fields, the world's ground, the
// name of the object as placed in the map and its class name, the content host and the object's
// placement, and in a world its static solids; the fields, the ground, the solids and the host are
// borrowed for the call. A lookup
// that fails warns through the host, in a text that begins with the object's name and a colon, and
// answers none; the module is still made and goes on without the asset.
//
// A clip reference is "mesh/clip": the part before the first '/' names a mesh, the part after it one
// of that mesh's animation clips, both trimmed of white space; a text without '/' is a mesh name with
// an empty clip name.

#include "code/content_host.h"
#include "code/params.h"
#include "math/transform.h"
#include "physics/solid.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvale {

namespace grid {
class Ground;
struct SolidGrid;
}  // namespace grid

class FactoryContext {
public:
    FactoryContext(const FieldValues& fields, const grid::Ground* ground, std::string_view object_name,
                   std::string_view class_name, ContentHost& host, const Transform& transform)
        : fields(fields),
          ground(ground),
          object_name(object_name),
          class_name(class_name),
          host(host),
          transform(transform) {}

    ClassFields fields;  // the module's fields as the class and the object's overrides set them
    const grid::Ground*
        ground;  // the world's ground, for modules that place themselves on it; never null in a world
    std::string object_name;  // the first placeholder of every warning
    std::string class_name;   // the object's class (modules derive their agreed seeds from it)
    ContentHost& host;
    Transform transform;  // the object's placement
    // The world's static solids and the grid over exactly them, for modules that stand on floors and
    // roofs when placed; null outside a world (then only the ground counts).
    const std::vector<Solid>* solids = nullptr;
    const grid::SolidGrid* solid_grid = nullptr;

    // The loaded particle effect of that name; an empty name answers null without a warning, a
    // missing one warns "{object}: no particle effect '{name}'".
    std::shared_ptr<const ParticleEffect> find_particle_effect(std::string_view name) const;

    // The tire of that name; a missing one (an empty name included) warns
    // "{object}: no tire '{name}' in content/Tires".
    std::shared_ptr<const Tire> find_tire(std::string_view name) const;

    // The named mesh's slot and skeleton; a mesh that is missing or has no skeleton warns
    // "{object}: mesh '{name}' is missing or has no skeleton".
    std::optional<MeshSkeleton> mesh_skeleton(std::string_view name) const;

    // The clip a "mesh/clip" reference names. An empty mesh part answers none without a warning; a
    // mesh that is missing or has no skeleton warns as `mesh_skeleton` does; a clip the mesh lacks
    // (an empty clip name included) warns "{object}: '{mesh}' has no animation '{clip}'".
    std::optional<ClipHandle> find_clip_ref(std::string_view reference) const;
    // `find_clip_ref` of the text field "{prefix}{name}_animation" (trimmed; empty when missing).
    std::optional<ClipHandle> read_animation_field(std::string_view prefix, std::string_view name) const;

    // Hands a warning to the host with the object's name in front: "{object}: {text}".
    void warn(std::string_view text) const;
};

namespace code {

// The mesh part of a clip reference, trimmed (the whole text trimmed when it has no '/').
std::string clip_ref_mesh(std::string_view reference);
// The clip part, trimmed (empty when it has no '/').
std::string clip_ref_clip(std::string_view reference);

// The index of the first entry of `list` whose `name` equals `name` byte for byte (the joints of a
// skeleton, the clips of a mesh); none when no entry has it.
template <class List>
std::optional<std::size_t> index_of_name(const List& list, std::string_view name) {
    std::size_t i = 0;
    for (const auto& entry : list) {
        if (std::string_view(entry.name) == name) return i;
        ++i;
    }
    return std::nullopt;
}

// The field that names a clip for one of a set of animations: "{prefix}{name}_animation".
std::string animation_field_name(std::string_view prefix, std::string_view name);

}  // namespace code
}  // namespace korvale
