#pragma once
// The scene tests' content: the fixture folder tests/fixtures/scene read by the real readers, with
// the test modules its classes name in a registry and module catalogue of their own.
//
// Rider: can ride, keeps every ride record and where it was placed, and has a target box. Vehicle: two seats
// ("driver" and "passenger", the passenger's with an embark blend of 0.5 s), a tow point, and counts its
// field reloads. Kingpin: a kingpin. Each module stands at its object's placement until it is placed.

#include "assets/content_scan.h"
#include "assets/module_catalogue.h"
#include "code/factory_context.h"
#include "code/module_runtime.h"
#include "code/registry.h"
#include "code/ride_record.h"
#include "code/seat.h"
#include "game/world/world.h"

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvale::scene_test {

inline const std::filesystem::path content_dir = std::filesystem::path(KORVALE_FIXTURES) / "scene";

class Placed : public ModuleRuntime {
public:
    explicit Placed(const FactoryContext& ctx) : placement(ctx.transform.to_mat4()) {}
    std::optional<Mat4> transform(float) const override { return placement; }
    void place_at(Vec3 point, float yaw) override {
        placement = glm::rotate(glm::translate(Mat4(1.0f), point), yaw, Vec3(0.0f, 1.0f, 0.0f));
        placed = point;
    }
    void reload_fields(const FactoryContext&) override { ++reloads; }

    Mat4 placement;
    std::optional<Vec3> placed;
    int reloads = 0;
};

class Rider final : public Placed {
public:
    using Placed::Placed;
    TypeId type_id() const override { return TypeId{1, 1}; }
    bool can_ride() const override { return true; }
    // A standing figure's box: 1.8 m tall, 0.6 m wide.
    std::optional<TargetShape> target_shape(float) const override {
        return TargetShape{.centre = Vec3(placement[3]) + Vec3(0.0f, 0.9f, 0.0f),
                           .half_extents = Vec3(0.3f, 0.9f, 0.3f)};
    }
    bool ride(const RideRecord* record) override {
        if (record == nullptr) {
            ++left_seat;
            return false;
        }
        records.push_back(*record);
        return holds_itself;
    }

    std::vector<RideRecord> records;
    int left_seat = 0;
    bool holds_itself = false;
};

class Vehicle final : public Placed {
public:
    using Placed::Placed;
    TypeId type_id() const override { return TypeId{1, 2}; }
    void seats(std::vector<Seat>& seats) const override {
        seats.push_back(Seat{.name = "driver", .drive_flag = 3});
        seats.push_back(Seat{.name = "passenger", .embark_blend = 0.5f});
    }
    std::optional<Vec3> tow_point() const override { return Vec3(0.0f, 0.5f, -3.0f); }
};

class Kingpin final : public Placed {
public:
    using Placed::Placed;
    TypeId type_id() const override { return TypeId{1, 3}; }
    std::optional<Vec3> kingpin() const override { return Vec3(0.0f, 0.5f, 2.0f); }
};

template <class M>
std::unique_ptr<ModuleRuntime> make(const FactoryContext& ctx) {
    return std::make_unique<M>(ctx);
}

template <class M>
M& module_of(Actor& actor) {
    for (ActorModule& m : actor.modules) {
        if (auto* found = dynamic_cast<M*>(m.module.get())) return *found;
    }
    ADD_FAILURE() << "no such module";
    static M* none = nullptr;
    return *none;
}

// A world over the fixture content, and ways to start a map in it.
struct Scene {
    CodeRegistry registry = CodeRegistry::with_builtins();
    ModuleCatalogue catalogue;
    World world;

    explicit Scene(bool hosted = true) {
        registry.add_module({.name = "Rider", .entry = make<Rider>});
        registry.add_module({.name = "Vehicle", .entry = make<Vehicle>});
        registry.add_module({.name = "Kingpin", .entry = make<Kingpin>});
        catalogue = ModuleCatalogue::build(registry);
        world.registry = &registry;
        world.module_catalogue = &catalogue;
        world.role = hosted ? WorldRole::alone : WorldRole::remote_copy;
        world.content = assets::scan_content(content_dir, {}, catalogue);
        EXPECT_TRUE(world.content.problems.empty()) << world.content.problems.front();
    }

    static MapAsset yard() {
        Result<MapAsset> map = MapAsset::load(content_dir / "Maps" / "Yard.map.ron");
        EXPECT_TRUE(map.ok()) << map.error();
        return map.ok() ? *map : MapAsset{};
    }

    // What `World::load_map` does after reading the file; answers what stderr received.
    std::string start(MapAsset map) {
        testing::internal::CaptureStderr();
        world.map = std::move(map);
        world.ground = std::make_shared<const grid::Ground>(grid::Ground::for_map(
            world.map, [](std::string_view) -> Result<MeshData> { return Error{"no meshes"}; }, registry));
        if (const Status spawned = world.spawn_map_objects(); spawned.failed())
            std::fprintf(stderr, "%s\n", spawned->text.c_str());
        world.start_map();
        return testing::internal::GetCapturedStderr();
    }

    // The live actor of the map object of that name.
    Actor* actor(std::string_view name) {
        for (Actor& a : world.actors.actors()) {
            if (!a.gone && a.object < world.objects.size() && world.objects[a.object].name == name) return &a;
        }
        return nullptr;
    }
    ActorHandle handle(std::string_view name) {
        const Actor* a = actor(name);
        EXPECT_NE(a, nullptr) << name;
        return a != nullptr ? ActorHandle{a->index, a->generation} : ActorHandle{};
    }
};

inline MapObject placed(std::string name, std::string class_name, Vec3 at) {
    MapObject object = MapObject::make();
    object.name = std::move(name);
    object.class_name = std::move(class_name);
    object.transform.location = at;
    return object;
}

}  // namespace korvale::scene_test
