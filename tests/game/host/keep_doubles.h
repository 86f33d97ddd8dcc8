#pragma once
// Test doubles of the character store's side of hosting, shared by the host's tests and the keep link
// fuzz harness (so nothing here uses the test framework).
//
// KeepWorld: a small world built from texts kept here: the map "Yard" with the walker "hero" that a
// player drives, and the items Belt (fits "belt", two quickslots, worn), Pack (fits "back", three
// slots, worn), Canteen (stacks of 5) and Purse (50 money); the walker's equipment is "belt,
// main_hand, back" and it has one content module, Keeper, which saves {"n": its number} at version 1,
// loads only that shape and records where it was placed. No player 0 waits in the world: the hero
// object is the template of every joining player's actor.
// ScriptedStore: a character store that keeps every request sent and hands over the replies queued.
// PassTransport: the host's end of a link whose connections show the passes given to them.

#include "assets/class_asset.h"
#include "assets/map_asset.h"
#include "assets/module_catalogue.h"
#include "code/factory_context.h"
#include "code/module_runtime.h"
#include "code/registry.h"
#include "game/host/keep_link.h"
#include "game/world/world.h"
#include "grid/ground.h"
#include "udp/transport.h"

#include <glm/gtc/matrix_transform.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvale::keep_test {

class Keeper final : public ModuleRuntime {
public:
    explicit Keeper(const FactoryContext& ctx) : placement(ctx.transform.to_mat4()) {}
    TypeId type_id() const override { return TypeId{7, 106}; }
    void tick(TickContext&) override {}
    std::optional<Mat4> transform(float) const override { return placement; }
    void place_at(Vec3 point, float yaw) override {
        placement = glm::rotate(glm::translate(Mat4(1.0f), point), yaw, Vec3(0.0f, 1.0f, 0.0f));
        placed = point;
    }
    std::optional<SavedPart> save() const override {
        return SavedPart{.value = nlohmann::json{{"n", number}}, .version = 1};
    }
    Status load(const nlohmann::json& part) override {
        const auto n = part.is_object() ? part.find("n") : part.end();
        if (n == part.end() || !n->is_number_unsigned()) return Error{"the keeper's part has no number"};
        number = n->get_ref<const nlohmann::json::number_unsigned_t&>();
        return {};
    }

    Mat4 placement;
    std::optional<Vec3> placed = {};
    std::uint64_t number = 0;
};

inline constexpr const char* yard_map = R"(MapAsset(
    generator: "Flat",
    seed: 1,
    terrain_size: 64,
    environment: Environment(
        sun_dir: (0, 1, 0), sun_color: (1, 1, 1), ambient: (0.3, 0.3, 0.3), fog_color: (0.7, 0.7, 0.7),
        sky_top: (0.3, 0.5, 0.8), fog_start: 150, fog_end: 200,
    ),
    objects: [
        MapObject(name: "hero", class: "Walker", transform: Transform(location: (0, 0, 0))),
    ],
))";

inline const std::vector<std::pair<std::string, std::string>>& yard_classes() {
    static const std::vector<std::pair<std::string, std::string>> classes = {
        {"Walker", R"(ClassAsset(native: Some("SceneObject"),
            modules: {"Keeper": {}, "Inventory": {"equipment": "belt, main_hand, back"}},
            driver_slot: Some({"driver": "Player"})))"},
        {"Player", R"(ClassAsset(native: Some("Controller"), modules: {"PlayerInput": {}}))"},
        {"Belt", R"(ClassAsset(native: Some("SceneObject"),
            modules: {"Item": {"fits": "belt", "slots": 2, "wears": true, "quick": true}}))"},
        {"Pack", R"(ClassAsset(native: Some("SceneObject"),
            modules: {"Item": {"fits": "back", "slots": 3, "wears": true}}))"},
        {"Canteen", R"(ClassAsset(native: Some("SceneObject"), modules: {"Item": {"stack": 5}}))"},
        {"Purse", R"(ClassAsset(native: Some("SceneObject"), modules: {"Item": {"purse": 50}}))"},
    };
    return classes;
}

// The registry and catalogue must outlive the world, which points at them.
struct KeepWorld {
    CodeRegistry registry = CodeRegistry::with_builtins();
    ModuleCatalogue catalogue;
    World world;
    std::vector<std::string> problems;  // of reading the texts

    KeepWorld() {
        registry.add_module(
            {.name = "Keeper", .entry = [](const FactoryContext& ctx) -> std::unique_ptr<ModuleRuntime> {
                 return std::make_unique<Keeper>(ctx);
             }});
        catalogue = ModuleCatalogue::build(registry);
        world.registry = &registry;
        world.module_catalogue = &catalogue;
        world.role = WorldRole::host;  // no player 0: every player joins
        for (const auto& [name, text] : yard_classes()) {
            Result<ClassAsset> read = ClassAsset::read(text);
            if (!read.ok()) {
                problems.push_back(name + ": " + read.error());
                continue;
            }
            world.content.classes[name] = std::move(*read);
            world.content.class_entries[name] = name + ".class.ron";
        }
        Result<MapAsset> map = MapAsset::read(yard_map);
        if (!map.ok()) {
            problems.push_back("Yard: " + map.error());
            return;
        }
        world.map_path = "Maps/Yard.map.ron";
        world.map = std::move(*map);
        const grid::TerrainMeshLoader no_meshes = [](std::string_view) -> Result<MeshData> {
            return Error{"no meshes here"};
        };
        world.ground =
            std::make_shared<const grid::Ground>(grid::Ground::for_map(world.map, no_meshes, registry));
        if (const Status spawned = world.spawn_map_objects(); spawned.failed())
            problems.push_back(spawned->text);
        world.start_map();
    }
};

class ScriptedStore final : public CharacterStore {
public:
    std::vector<KeepRequest> sent;
    std::vector<KeepReply> queued;

    void send(KeepRequest request) override { sent.push_back(std::move(request)); }
    std::vector<KeepReply> receive() override { return std::exchange(queued, {}); }

    // The requests of one kind sent so far.
    template <class T>
    std::vector<T> all() const {
        std::vector<T> found;
        for (const KeepRequest& r : sent)
            if (const T* body = std::get_if<T>(&r)) found.push_back(*body);
        return found;
    }
};

class PassTransport final : public HostTransport {
public:
    PassTransport(std::unique_ptr<HostTransport> inner,
                  std::shared_ptr<std::map<std::uint64_t, PeerIdentity>> passes)
        : inner_(std::move(inner)), passes_(std::move(passes)) {}

    std::vector<HostEvent> events() override { return inner_->events(); }
    void send(std::uint64_t connection, std::uint8_t channel, Bytes bytes) override {
        inner_->send(connection, channel, std::move(bytes));
    }
    std::optional<PeerIdentity> identity(std::uint64_t connection) const override {
        const auto found = passes_->find(connection);
        return found != passes_->end() ? std::optional(found->second) : std::nullopt;
    }
    void disconnect(std::uint64_t connection) override { inner_->disconnect(connection); }
    void update(const std::function<bool(std::uint64_t)>& due) override { inner_->update(due); }

private:
    std::unique_ptr<HostTransport> inner_;
    std::shared_ptr<std::map<std::uint64_t, PeerIdentity>> passes_;
};

}  // namespace korvale::keep_test
