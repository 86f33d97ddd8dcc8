/*
 * Runs the lookups a module factory makes through its context, and the making of content modules
 * from a class's specs, against a fake content host with a few fixed names. Each lookup is judged
 * by two things: whether it found something, and the exact list of warnings the host collected.
 * Clip references are tested first as plain text splitting and then resolved through a mesh's
 * skeleton. The last test registers a recording factory and pulls modules one by one until none
 * are left.
 */
#include "code/factory_context.h"

#include "code/class_modules.h"
#include "code/registry.h"
#include "fake_host.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korvale {
namespace {

using testing_host::FakeHost;

TEST(FactoryContext, LookupsWarnWithTheObjectsNameWhenSomethingIsMissing) {
    const FieldValues fields;
    struct Case {
        const char* what;
        const char* lookup;
        const char* name;
        bool found;
        const char* warning;  // nullptr: none
    };
    // The empty name is where the lookups differ: an effect without a name is simply absent, while
    // an empty tire name is looked up like any other and warned about.
    const Case cases[] = {
        {"an effect", "effect", "dust", true, nullptr},
        {"a missing effect", "effect", "smoke", false, "Truck_1: no particle effect 'smoke'"},
        {"an empty effect name is silent", "effect", "", false, nullptr},
        {"a tire", "tire", "Offroad", true, nullptr},
        {"a missing tire", "tire", "Slick", false, "Truck_1: no tire 'Slick' in content/Tires"},
        {"an empty tire name warns", "tire", "", false, "Truck_1: no tire '' in content/Tires"},
        {"a skeleton", "skeleton", "Truck", true, nullptr},
        {"no skeleton", "skeleton", "Crate", false, "Truck_1: mesh 'Crate' is missing or has no skeleton"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The host gathers warnings for as long as it lives, so each case needs a new one to be
        // compared with its own warning alone.
        FakeHost host;
        const FactoryContext ctx(fields, nullptr, "Truck_1", "Truck", host, Transform::identity());
        bool found = false;
        // Wrapping one side in a string_view compares the characters; two plain char pointers
        // would compare addresses.
        if (std::string_view(c.lookup) == "effect") found = ctx.find_particle_effect(c.name) != nullptr;
        if (std::string_view(c.lookup) == "tire") found = ctx.find_tire(c.name) != nullptr;
        if (std::string_view(c.lookup) == "skeleton") found = ctx.mesh_skeleton(c.name).has_value();
        EXPECT_EQ(found, c.found);
        // A null warning becomes an empty list, so a silent case also fails if the lookup warns.
        const std::vector<std::string> expected =
            c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{};
        EXPECT_EQ(host.warnings, expected);
    }
}

TEST(ClipRef, SplitsAtTheFirstSlashAndTrimsBothParts) {
    struct Case {
        const char* reference;
        const char* mesh;
        const char* clip;
    };
    // Only the first slash splits, so "Rig/arms/wave" gives "Rig" and "arms/wave". Without a slash
    // the whole text is the mesh and the clip is empty.
    const Case cases[] = {
        {" Truck / open_door ", "Truck", "open_door"},
        {"Truck", "Truck", ""},
        {"  Truck\t", "Truck", ""},
        {"", "", ""},
        {"/wave", "", "wave"},
        {"Rig/arms/wave", "Rig", "arms/wave"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        EXPECT_EQ(code::clip_ref_mesh(c.reference), c.mesh);
        EXPECT_EQ(code::clip_ref_clip(c.reference), c.clip);
    }
    EXPECT_EQ(code::animation_field_name("rider_", "embark"), "rider_embark_animation");
}

TEST(FactoryContext, ClipReferencesResolveThroughTheMeshesSkeleton) {
    // The spaces around the value are deliberate: the field only resolves if the reference is
    // trimmed on this path too.
    const FieldValues fields{{"rider_drive_animation", PropValue(" Truck/drive ")}};
    struct Case {
        const char* reference;
        bool found;
        std::size_t clip;
        const char* warning;  // nullptr: none
    };
    // The fake host's Truck has open_door at 0 and drive at 1 and 2. Names are matched by case, so
    // "Drive" is not found. A reference without a mesh is silent, even when it names a clip,
    // whereas a mesh without a clip name warns.
    const Case cases[] = {
        {" Truck / open_door ", true, 0, nullptr},
        {"Truck/drive", true, 1, nullptr},  // the first of two clips of that name
        {"Truck", false, 0, "Bus_1: 'Truck' has no animation ''"},
        {"Truck/Drive", false, 0, "Bus_1: 'Truck' has no animation 'Drive'"},
        {"Crate/open", false, 0, "Bus_1: mesh 'Crate' is missing or has no skeleton"},
        {"", false, 0, nullptr},
        {"/open_door", false, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        FakeHost host;
        const FactoryContext ctx(fields, nullptr, "Bus_1", "Bus", host, Transform::identity());
        const std::optional<ClipHandle> handle = ctx.find_clip_ref(c.reference);
        // The handle is read below when one is expected, so a missing one must end the test here.
        ASSERT_EQ(handle.has_value(), c.found);
        if (c.found) {
            EXPECT_EQ(handle->clip, c.clip);
            EXPECT_EQ(handle->mesh.slot, 3u);
            // Compares pointers: the handle must share the host's own skeleton, not hold an equal
            // copy of it.
            EXPECT_EQ(handle->mesh.skeleton, host.truck);
        }
        const std::vector<std::string> expected =
            c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{};
        EXPECT_EQ(host.warnings, expected);
    }
    FakeHost host;
    const FactoryContext ctx(fields, nullptr, "Bus_1", "Bus", host, Transform::identity());
    // The prefix and the action are joined into rider_drive_animation, the one key in `fields`,
    // and its value then resolves like any clip reference.
    const std::optional<ClipHandle> drive = ctx.read_animation_field("rider_", "drive");
    ASSERT_TRUE(drive.has_value());
    EXPECT_EQ(drive->clip, 1u);
    EXPECT_FALSE(ctx.read_animation_field("rider_", "bail").has_value());  // an unset field: silent
    EXPECT_TRUE(host.warnings.empty());
}

TEST(IndexOfName, AnswersTheFirstOfEqualNames) {
    struct Joint {
        std::string name;
    };
    // A local struct with just a name is enough for index_of_name. The doubled "hand" shows that
    // the first match wins, and "Head" against "head" that case counts.
    const std::vector<Joint> joints = {{"root"}, {"hand"}, {"hand"}, {"Head"}};
    EXPECT_EQ(code::index_of_name(joints, "hand"), 1u);
    EXPECT_EQ(code::index_of_name(joints, "Head"), 3u);
    EXPECT_EQ(code::index_of_name(joints, "head"), std::nullopt);
    EXPECT_EQ(code::index_of_name(std::vector<Joint>{}, "root"), std::nullopt);
}

// A content module that remembers what its factory was given.
class Recorder final : public ModuleRuntime {
public:
    // Everything is copied out while constructing, so the test can still read it once the factory
    // call is over.
    explicit Recorder(const FactoryContext& ctx)
        : object(ctx.object_name), class_name(ctx.class_name), speed(ctx.fields.number("speed")) {}
    TypeId type_id() const override { return TypeId{5, 5}; }
    std::string object;
    std::string class_name;
    float speed;
};
std::unique_ptr<ModuleRuntime> make_recorder(const FactoryContext& ctx) {
    return std::make_unique<Recorder>(ctx);
}

TEST(ClassModules, MakesOnlyRegisteredContentModulesInSpecOrder) {
    CodeRegistry registry;
    registry.set_source("Code/Test");
    registry.add_module({.name = "Engine", .entry = make_recorder});
    registry.add_module({.name = "Wheels", .entry = make_recorder});
    // Mesh and Physics have no entry in the registry. They must be passed over without a warning
    // and without ending the walk, or Wheels after them would be lost.
    const ModuleFields specs = {
        {"Engine", FieldValues{{"speed", PropValue(3.0f)}}},
        {"Mesh", FieldValues{}},
        {"Physics", FieldValues{}},
        {"Wheels", FieldValues{{"speed", PropValue(9.0f)}}},
    };
    FakeHost host;
    ClassModules modules(specs, Transform::identity(), nullptr, "Buggy_2", "RaiderBuggy", host, registry);
    std::vector<std::string> names;
    std::vector<float> speeds;
    while (std::optional<ActorModule> m = modules.next()) {
        names.push_back(m->name);
        // The cast holds only because both registered entries are make_recorder; another factory
        // in this registry would need a check of the type first.
        const auto& made = static_cast<const Recorder&>(*m->module);
        EXPECT_EQ(made.object, "Buggy_2");
        EXPECT_EQ(made.class_name, "RaiderBuggy");
        speeds.push_back(made.speed);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Engine", "Wheels"}));
    EXPECT_EQ(speeds, (std::vector<float>{3.0f, 9.0f}));
    // Asking again after the end must go on answering none.
    EXPECT_FALSE(modules.next().has_value());
    EXPECT_TRUE(host.warnings.empty());
}

}  // namespace
}  // namespace korvale
