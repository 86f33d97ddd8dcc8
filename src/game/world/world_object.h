#pragma once
// World objects: one record per placed or spawned object, built from the object's resolved class.
//
// The engine's own (built-in) modules of a class become the small records below; its content modules
// become `ModuleSpec`s that an actor's module objects are later made from. Class fields are read as
// `ClassFields` reads them (a number field takes a flag as 1 or 0 and a text as 0, a flag field a
// number as true when not 0, a text field a number or flag as empty, a missing field as 0, false or
// empty); the ranges below are kept by clamping, and a NaN read where a range applies takes the
// range's low end.

#include "code/content_code.h"
#include "code/prop_value.h"
#include "game/world/item_catalogue.h"
#include "input/bindings.h"
#include "inventory/inventory.h"
#include "math/transform.h"
#include "math/vec.h"
#include "net_state/net_id.h"
#include "physics/solid.h"
#include "shadow/shadow_settings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvale {

class CodeRegistry;
class MeshCache;
class ModuleCatalogue;
class ResolvedClass;
struct MapObject;
struct World;

struct CameraSettings {
    float fov = 60.0f;         // degrees
    float distance = 10.0f;    // m
    float height = 4.5f;       // m
    float look_height = 1.3f;  // m
    float follow = 4.0f;       // stiffness
    float recenter = 2.0f;     // seconds
    bool dithering = true;

    bool operator==(const CameraSettings&) const = default;
};

struct ParticleSource {
    std::string effect = {};       // a particle effect's name
    std::string strength_by = {};  // a value name
    Vec3 offset{0.0f};             // m, in object space
    float strength_scale = 1.0f;
    float strength_min = 0.0f;  // 0..1
    bool mirror = false;

    bool operator==(const ParticleSource&) const = default;
};

struct SoundSource {
    std::string sound = {};
    std::string volume_by = {};  // a value name
    float volume = 1.0f;
    float range = 50.0f;  // m
    float volume_scale = 1.0f;
    float volume_min = 0.0f;  // 0..1
    bool everywhere = false;
    bool looping = true;

    bool operator==(const SoundSource&) const = default;
};

struct CarrySettings {
    float reach = 1.5f;  // m, at least 0.05
    bool snap = true;

    bool operator==(const CarrySettings&) const = default;
};

// A content module of a class with its fields.
struct ModuleSpec {
    std::string name = {};
    FieldValues fields = {};

    bool operator==(const ModuleSpec&) const = default;
};

// What drives an object.
namespace driver_spec {
struct NoDriverSlot {
    bool operator==(const NoDriverSlot&) const = default;
};
// A DriverSlot without a usable controller.
struct EmptySlot {
    bool operator==(const EmptySlot&) const = default;
};
struct PlayerController {
    std::string controller = {};
    KeyBindings bindings = {};  // the 22 key lists, with the controller's named actions in `named`

    bool operator==(const PlayerController&) const = default;
};
struct AiController {
    std::string controller = {};
    std::string behaviour = {};  // "BehaviourTree" or a registered AI behaviour's name
    FieldValues fields = {};

    bool operator==(const AiController&) const = default;
};
}  // namespace driver_spec

using DriverSpec = std::variant<driver_spec::NoDriverSlot, driver_spec::EmptySlot,
                                driver_spec::PlayerController, driver_spec::AiController>;

struct WorldObject {
    Mat4 placement{1.0f};  // the world transform; modules and carrying move it during play
    std::string name = {};
    std::string class_name = {};
    std::vector<ModuleSpec> module_specs = {};  // content modules in module-name order
    DriverSpec driver = {};

    // The built-in modules' records; each absent without its module.
    std::optional<CameraSettings> camera = {};
    std::optional<ShadowSettings> shadow = {};
    std::optional<MarkerSpot> marker = {};
    std::optional<ParticleSource> particles = {};
    std::optional<SoundSource> sound = {};
    std::optional<CarrySettings> carry = {};
    std::optional<FieldValues> inventory_fields = {};  // the map start fills the actor's inventory from them

    std::optional<ItemStack> item_stack = {};    // the stack it is while it lies in the world
    std::optional<ItemStack> placed_stack = {};  // as the map placed it; each map start restores it
    std::optional<std::uint32_t> mesh = {};      // its Mesh module's slot in the mesh cache
    Vec3 bounds_min{-0.5f};                      // local bounding box
    Vec3 bounds_max{0.5f};
    std::optional<Solid> collider = {};  // a copy of the static collider it added to the world's solids

    net_state::NetId net_id = 0;  // set by the scene spawning or a runtime spawn
    bool gone = false;  // left the world; gone runtime slots are reused

    // What clients are told of it while it has no actor (`World::object_differs_from_map`): an
    // object of kind 2 is described only while it holds an item stack, an excluded one never.
    std::uint8_t kind = 0;
    bool excluded = false;

    bool is_player_driven() const { return std::holds_alternative<driver_spec::PlayerController>(driver); }

    // The world object of a map object (or a runtime spawn) and its resolved class: the built-in
    // modules' records, the module specs, the driver, the mesh (loaded into the world's mesh cache)
    // and the static collider, which is also appended to `solids`. Problems go to `problems`; none
    // stops the build. Uses the process-wide registry and module catalogue.
    static WorldObject from_class(World& world, const MapObject& object, const ResolvedClass& resolved,
                                  std::vector<Solid>& solids, std::vector<std::string>& problems);
    static WorldObject from_class(World& world, const MapObject& object, const ResolvedClass& resolved,
                                  std::vector<Solid>& solids, std::vector<std::string>& problems,
                                  const CodeRegistry& registry, const ModuleCatalogue& catalogue);
};

namespace world {

// Every module of the class, in module-name order, that `registry` knows as a content module, with its
// fields; empty when the class has the `Item` module (an item's content modules never run on the
// item; its `ItemClass` keeps them for its wielder).
std::vector<ModuleSpec> module_specs(const ModuleFields& resolved_class, const CodeRegistry& registry);

// Loads a mesh into the world's mesh cache and answers its slot; a problem met is appended to the
// list, and the slot is then 0.
using MeshLoader = std::function<std::uint32_t(std::string_view mesh, std::uint32_t variant,
                                               std::vector<std::string>& problems)>;

// The parts of a world object that come from its placement and its class's modules alone: placement,
// name and class, the camera, the module specs, shadow, marker, particles, sound, carry settings, the
// item stack (made against `catalogue`) and the inventory fields. The driver, the mesh and the
// static collider need the content, the mesh cache and the solids and are added by the caller.
WorldObject object_from_modules(std::string_view name, std::string_view class_name,
                                const Transform& transform, const ModuleFields& resolved_class,
                                const ItemCatalogue& catalogue, const CodeRegistry& registry);

// The object's mesh and static collider. With a `Mesh` module the mesh (its `mesh` field as written,
// its variant at least 0) is loaded into `cache` through `load_mesh`, and the bounds become the
// loaded mesh's. With a `Physics` module, and only for an object that cannot move or be taken (no
// module specs, no carry settings, no item stack), a box, sphere or mesh collider is made from the
// bounds and `collider_scale`, appended to `solids` and copied onto the object. A collider whose
// placement cannot be inverted is left out and reported as "{object}: {reason}".
void attach_mesh_and_collider(WorldObject& object, const ModuleFields& resolved_class,
                              const Transform& transform, const MeshLoader& load_mesh, const MeshCache& cache,
                              std::vector<Solid>& solids, std::vector<std::string>& problems);

}  // namespace world
}  // namespace korvale
