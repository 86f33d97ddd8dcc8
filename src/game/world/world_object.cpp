// World objects from their class's built-in modules.

#include "game/world/world_object.h"

#include "code/params.h"
#include "code/registry.h"
#include "game/meshes/mesh_cache.h"
#include "math/saturate.h"

#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>

namespace korvale {

namespace {

// NaN takes the low end.
float clamp_number(float value, float low, float high) {
    // The negated comparison is deliberate: NaN fails every comparison, so `!(value >= low)`
    // catches it, where `value < low` would let it through to the return below.
    if (!(value >= low)) return low;
    return value > high ? high : value;
}

// NaN fails `>=` too, so it becomes `low`; there is no upper bound, and infinity passes through.
float at_least(float value, float low) {
    return value >= low ? value : low;
}

// A text field exactly as written (not trimmed); empty when missing or not a text.
std::string_view raw_text(const FieldValues& fields, std::string_view name) {
    // The view points into the text held by `fields`, so it must not outlive them.
    const PropValue* value = fields.find_value(name);
    return value != nullptr && value->is_text() ? std::string_view(value->as_text()) : std::string_view();
}

CameraSettings read_camera(const ClassFields& f) {
    return CameraSettings{.fov = f.number("fov"),
                          .distance = f.number("distance"),
                          .height = f.number("height"),
                          .look_height = f.number("look_height"),
                          .follow = f.number("follow"),
                          .recenter = f.number("recenter"),
                          .dithering = f.flag("dithering")};
}

// Gives no shadow at all unless `method` is exactly one of the three known words; a missing field,
// a number, "Blob" or " blob" all end in nullopt, and the other fields are then never read.
std::optional<ShadowSettings> read_shadow(const FieldValues& fields) {
    const std::string_view method = raw_text(fields, "method");
    std::uint8_t method_byte = 0;
    if (method == "blob")
        method_byte = 0;
    else if (method == "silhouette")
        method_byte = 1;
    else if (method == "stencil")
        method_byte = 2;
    else
        return std::nullopt;
    const ClassFields f(fields);
    // Resolution is converted to an integer before it is clamped, so 1000 becomes 256 and 3
    // becomes 16. A `direction` other than exactly "down", or none, leaves `falls_straight_down`
    // false.
    return ShadowSettings{
        .darkness = clamp_number(f.number("darkness"), 0.0f, 1.0f),
        .radius = at_least(f.number("radius"), 0.0f),
        .softness = clamp_number(f.number("softness"), 0.0f, 1.0f),
        .fade_height = at_least(f.number("fade_height"), 0.1f),
        .resolution = std::clamp<std::uint32_t>(math::saturate_to_u32(f.number("resolution")), 16, 256),
        .blur = clamp_number(f.number("blur"), 0.0f, 4.0f),
        .length = at_least(f.number("length"), 0.1f),
        .method = method_byte,
        .falls_straight_down = raw_text(fields, "direction") == "down",
    };
}

// Position and facing come from the placement matrix, not from fields: column 3 is the translation
// and column 2 the object's local z axis in world space, still carrying its scale.
MarkerSpot read_marker(const ClassFields& f, std::string_view name, const Mat4& placement) {
    const Vec3 forward(placement[2]);
    const Vec3 flat(forward.x, 0.0f, forward.z);
    const float length = glm::length(flat);
    // Dropping y and dividing by the remaining length gives a horizontal unit vector: a forward of
    // (3, 5, 4) flattens to (3, 0, 4), length 5, and faces (0.6, 0, 0.8). A forward that is
    // vertical has length 0 and takes +z, which avoids dividing by zero.
    return MarkerSpot{.own_name = std::string(name),
                      .next = f.text("next"),
                      .action = f.text("action"),
                      .position = Vec3(placement[3]),
                      .facing = length > 0.0f ? flat / length : Vec3(0.0f, 0.0f, 1.0f),
                      .wait = at_least(f.number("wait"), 0.0f),
                      .radius = at_least(f.number("radius"), 0.05f)};
}

std::optional<ParticleSource> read_particles(const ClassFields& f) {
    ParticleSource source{.effect = f.text("effect"),
                          .strength_by = f.text("strength_by"),
                          .offset = Vec3(f.number("offset_x"), f.number("offset_y"), f.number("offset_z")),
                          .strength_scale = f.number("strength_scale"),
                          .strength_min = clamp_number(f.number("strength_min"), 0.0f, 1.0f),
                          .mirror = f.flag("mirror")};
    // Without an effect name the whole record is dropped, so a `Particles` module with an empty
    // `effect` leaves the object as if it had no such module.
    if (source.effect.empty()) return std::nullopt;
    return source;
}

// Follows the same pattern as `read_particles`: the record is filled first and then discarded when
// `sound` is empty. Only `volume_min` is clamped; volume, range and scale are kept as read.
std::optional<SoundSource> read_sound(const ClassFields& f) {
    SoundSource source{.sound = f.text("sound"),
                       .volume_by = f.text("volume_by"),
                       .volume = f.number("volume"),
                       .range = f.number("range"),
                       .volume_scale = f.number("volume_scale"),
                       .volume_min = clamp_number(f.number("volume_min"), 0.0f, 1.0f),
                       .everywhere = f.flag("everywhere"),
                       .looping = f.flag("looping")};
    if (source.sound.empty()) return std::nullopt;
    return source;
}

}  // namespace

std::vector<ModuleSpec> world::module_specs(const ModuleFields& resolved_class,
                                            const CodeRegistry& registry) {
    std::vector<ModuleSpec> specs;
    // An item gets no specs, which also means that `attach_mesh_and_collider` cannot tell it apart
    // by its specs and has to test `item_stack` as well.
    if (resolved_class.find_module("Item") != nullptr) return specs;
    // The order of the result is the iteration order of `resolved_class`; names the registry
    // doesn't know, built-in ones among them unless registered, are skipped without a report.
    for (const auto& [name, fields] : resolved_class) {
        if (registry.find_module(name) != nullptr)
            specs.push_back(ModuleSpec{.name = name, .fields = fields});
    }
    return specs;
}

WorldObject world::object_from_modules(std::string_view name, std::string_view class_name,
                                       const Transform& transform, const ModuleFields& resolved_class,
                                       const ItemCatalogue& catalogue, const CodeRegistry& registry) {
    WorldObject object;
    // Set before the modules are read, because `read_marker` takes the marker's position and
    // facing from it.
    object.placement = transform.to_mat4();
    if (const FieldValues* camera = resolved_class.find_module("Camera")) {
        object.camera = read_camera(ClassFields(*camera));
    }
    object.module_specs = module_specs(resolved_class, registry);
    if (const FieldValues* shadow = resolved_class.find_module("Shadow"))
        object.shadow = read_shadow(*shadow);
    if (const FieldValues* marker = resolved_class.find_module("Marker")) {
        object.marker = read_marker(ClassFields(*marker), name, object.placement);
    }
    if (const FieldValues* particles = resolved_class.find_module("Particles")) {
        object.particles = read_particles(ClassFields(*particles));
    }
    object.name = std::string(name);
    object.class_name = std::string(class_name);
    if (const FieldValues* sound = resolved_class.find_module("AudioSource")) {
        object.sound = read_sound(ClassFields(*sound));
    }
    if (const FieldValues* carry = resolved_class.find_module("Carryable")) {
        const ClassFields f(*carry);
        object.carry = CarrySettings{.reach = at_least(f.number("reach"), 0.05f), .snap = f.flag("snap")};
    }
    if (const FieldValues* item = resolved_class.find_module("Item")) {
        // A missing count reads as 0 and is raised to 1, so an item placed without a count is a
        // stack of one.
        const float count = std::max(ClassFields(*item).number("count"), 1.0f);
        object.item_stack = ItemStack::make(catalogue, class_name, math::saturate_to_u32(count));
        // Kept as a second copy because `item_stack` is the one that changes during play, while
        // this one has to stay as placed.
        object.placed_stack = object.item_stack;
    }
    if (const FieldValues* inventory = resolved_class.find_module("Inventory"))
        object.inventory_fields = *inventory;
    return object;
}

}  // namespace korvale

namespace korvale {

// Runs after `object_from_modules`, since the collider rules test the specs, carry settings and
// stack set there. The mesh comes first because the collider's size is taken from the bounds it
// sets; with no mesh, the object's existing bounds are used, by default a cube of side 1 around
// the origin.
void world::attach_mesh_and_collider(WorldObject& object, const ModuleFields& resolved_class,
                                     const Transform& transform, const MeshLoader& load_mesh,
                                     const MeshCache& cache, std::vector<Solid>& solids,
                                     std::vector<std::string>& problems) {
    std::shared_ptr<const GameMesh> mesh;
    if (const FieldValues* mesh_module = resolved_class.find_module("Mesh")) {
        const ClassFields f(*mesh_module);
        const std::uint32_t variant = math::saturate_to_u32(f.number("variant"));
        object.mesh = load_mesh(raw_text(*mesh_module, "mesh"), variant, problems);
        // The slot is recorded even when the cache holds no mesh there; the bounds then stay as
        // they were.
        mesh = cache.slot(*object.mesh);
        if (mesh) {
            object.bounds_min = mesh->bounds.min;
            object.bounds_max = mesh->bounds.max;
        }
    }

    const FieldValues* physics = resolved_class.find_module("Physics");
    if (physics == nullptr || !object.module_specs.empty() || object.carry || object.item_stack) return;
    const ClassFields f(*physics);
    const float scale = f.number("collider_scale");
    // The scale shrinks or grows the half extents only, while the centre stays put: bounds from
    // -0.5 to 0.5 with a scale of 0.8 give half extents of 0.4.
    const Vec3 half = (object.bounds_max - object.bounds_min) * 0.5f * scale;
    const Vec3 centre = (object.bounds_min + object.bounds_max) * 0.5f;
    const std::string_view kind = raw_text(*physics, "collider");

    std::optional<Solid> collider;
    if (kind == "sphere") {
        const Vec3 s = glm::abs(transform.scale);
        // A sphere cannot be stretched, so the largest scaled half extent becomes its radius: half
        // extents of 0.5 under a scale of (1, 2, 1) give 1. `abs` keeps a mirrored axis from
        // giving a negative extent.
        const float radius = std::max({half.x * s.x, half.y * s.y, half.z * s.z});
        collider = Solid::new_sphere(Vec3(object.placement * glm::vec4(centre, 1.0f)), radius);
    } else if (kind == "mesh") {
        if (!mesh) return;
        // Read from right to left: move the centre to the origin, scale, move back, then place in
        // the world. This scales about the centre of the bounds and not the mesh's own origin:
        // with a centre at 2 and a scale of 0.5, a point at 3 goes to 2.5.
        const Mat4 to_world = object.placement * glm::translate(Mat4(1.0f), centre) *
                              glm::scale(Mat4(1.0f), Vec3(scale)) * glm::translate(Mat4(1.0f), -centre);
        Result<Solid> made = Solid::new_mesh(to_world, mesh->triangle_tree);
        // Returning here leaves both `solids` and `object.collider` untouched, so a failed
        // collider is never half added.
        if (!made) {
            problems.push_back(fmt::format("{}: {}", object.name, made.error()));
            return;
        }
        collider = std::move(*made);
    } else if (kind == "none") {
        return;
    } else {
        // The default case: a missing `collider` field or an unknown word gives a box.
        Result<Solid> made = Solid::new_box(object.placement, centre, half);
        if (!made) {
            problems.push_back(fmt::format("{}: {}", object.name, made.error()));
            return;
        }
        collider = std::move(*made);
    }
    // The copy goes into the list before the move, as the local collider must not be read
    // afterwards.
    solids.push_back(*collider);
    object.collider = std::move(collider);
}

}  // namespace korvale
