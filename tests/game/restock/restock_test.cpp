/*
 * Checks how a host's world brings back taken map items and wrecked vehicle groups, and how it
 * removes dropped items. Each test sets up a yard, moves the hero to control who sees what, takes
 * or wrecks something, and then moves the shared clock on by running restock passes. A wait starts
 * at the first pass that notices the change, not at the change itself, so the tests run a short
 * stretch before the long one. The last two tests call the group link and distance helpers
 * directly.
 */
#include "game/restock/restock.h"

#include "assets/content_scan.h"
#include "assets/module_catalogue.h"
#include "code/factory_context.h"
#include "code/registry.h"
#include "code/seat.h"
#include "tests/game/world/step_doubles.h"

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include <filesystem>

namespace korvale {
namespace {

const std::filesystem::path content_dir = std::filesystem::path(KORVALE_FIXTURES) / "scene";

// The scene fixture's modules, each of which can be wrecked (down) by a test; a respawned actor gets
// new ones, which are not.
class Part : public ModuleRuntime {
public:
    // The placement starts from the transform the factory is given, so a newly made part stands at
    // that place and isn't down. Tests tell a respawn by exactly these two values.
    explicit Part(const FactoryContext& ctx) : placement(ctx.transform.to_mat4()) {}
    void tick(TickContext&) override {}
    std::optional<Mat4> transform(float) const override { return placement; }
    void place_at(Vec3 point, float yaw) override {
        // The turn is applied first and the move second, so the part turns about its own origin
        // and the point ends up unchanged in the matrix's fourth column, which the tests read
        // back.
        placement = glm::rotate(glm::translate(Mat4(1.0f), point), yaw, Vec3(0.0f, 1.0f, 0.0f));
    }
    bool is_down() const override { return down; }

    Mat4 placement;
    bool down = false;
};
class Rider final : public Part {
public:
    using Part::Part;
    TypeId type_id() const override { return TypeId{1, 1}; }
    bool can_ride() const override { return true; }
    bool ride(const RideRecord*) override { return false; }
};
class Vehicle final : public Part {
public:
    using Part::Part;
    TypeId type_id() const override { return TypeId{1, 2}; }
    // The order sets the seat numbers: the driver is 0, which the player-aboard test fills by
    // hand, and the passenger is 1.
    void seats(std::vector<Seat>& seats) const override {
        seats.push_back(Seat{.name = "driver", .drive_flag = 3});
        seats.push_back(Seat{.name = "passenger"});
    }
    std::optional<Vec3> tow_point() const override { return Vec3(0.0f, 0.5f, -3.0f); }
};
class Kingpin final : public Part {
public:
    using Part::Part;
    TypeId type_id() const override { return TypeId{1, 3}; }
    std::optional<Vec3> kingpin() const override { return Vec3(0.0f, 0.5f, 2.0f); }
};
template <class M>
std::unique_ptr<ModuleRuntime> make(const FactoryContext& ctx) {
    return std::make_unique<M>(ctx);
}

// The fixture's yard on a host's world with a canteen lying at (5, 0, -5); the hero is player 0.
struct Yard {
    // The world keeps bare pointers to the registry and the catalogue. Both are declared before it
    // so that they outlive it, and a yard must not be copied or moved, or the pointers would still
    // lead to the old one.
    CodeRegistry registry = CodeRegistry::with_builtins();
    ModuleCatalogue catalogue;
    World world;

    // The order matters: the catalogue is built from the registered modules, the content scan
    // needs the catalogue, and the canteen must be in the map before its objects are spawned.
    Yard() {
        registry.add_module({.name = "Rider", .entry = make<Rider>});
        registry.add_module({.name = "Vehicle", .entry = make<Vehicle>});
        registry.add_module({.name = "Kingpin", .entry = make<Kingpin>});
        catalogue = ModuleCatalogue::build(registry);
        world.registry = &registry;
        world.module_catalogue = &catalogue;
        world.role = WorldRole::host_with_player_0;
        world.content = assets::scan_content(content_dir, {}, catalogue);
        Result<MapAsset> map = MapAsset::load(content_dir / "Maps" / "Yard.map.ron");
        EXPECT_TRUE(map.ok());
        world.map = *map;
        MapObject canteen = MapObject::make();
        canteen.name = "canteen";
        canteen.class_name = "Canteen";
        canteen.transform.location = Vec3(5.0f, 0.0f, -5.0f);
        world.map.objects.push_back(canteen);
        // The mesh loader answers every request with an error, so the ground is built without any
        // mesh files.
        world.ground = std::make_shared<const grid::Ground>(grid::Ground::for_map(
            world.map, [](std::string_view) -> Result<MeshData> { return Error{"no meshes"}; }, registry));
        testing::internal::CaptureStderr();
        (void)world.spawn_map_objects();
        world.start_map();
        testing::internal::GetCapturedStderr();
    }

    // An unknown name marks the test as failed but still returns 0, so the caller goes on with the
    // first object.
    std::size_t object(std::string_view name) const {
        for (std::size_t i = 0; i < world.objects.size(); ++i) {
            if (world.objects[i].name == name) return i;
        }
        ADD_FAILURE() << name;
        return 0;
    }
    Actor& actor(std::string_view name) {
        for (Actor& a : world.actors.actors()) {
            if (a.object == object(name)) return a;
        }
        ADD_FAILURE() << name;
        return world.actors.actors().front();
    }
    ActorHandle handle(std::string_view name) {
        Actor& a = actor(name);
        return {a.index, a.generation};
    }
    // The cast relies on the first module of every actor asked for being one of the parts above.
    // Fetch the part again after a pass instead of keeping the reference, since a respawn replaces
    // the modules.
    Part& part(std::string_view name) { return static_cast<Part&>(*actor(name).modules.front().module); }
    void hero_at(Vec3 at) { part("hero").place_at(at, 0.0f); }
    // Passes every 2 s of clock up to `until`.
    void run_until(double until) {
        // Goes on from the last pass the world has recorded, so calls can follow one another: from
        // 0, running until 10 makes passes at 2, 4, 6, 8 and 10, and running until 12 then adds
        // just one. The clock is set before each pass because the pass reads its time from it.
        for (double t = world.host_part.last_restock + restock::pass_period; t <= until;
             t += restock::pass_period) {
            world.shared_values.clock = t;
            restock::pass(world);
        }
    }
};

// The canteen lies at z = -5, so the heroes at z = 45 and z = 25 are 50 m and 30 m away. At 900 s
// a watched item needs 40 m of room, which only the first has; the second must wait until 1800 s,
// when 8 m is enough.
TEST(Restock, MapItemsComeBackWhenUnseenOrWhenNobodyIsNearEnough) {
    struct Case {
        const char* name;
        Vec3 hero;
        double back_after;  // seconds after it was taken
    };
    const Case cases[] = {
        {"unseen", Vec3(1000.0f, 0.0f, 1000.0f), 600.0},
        {"seen from 50 m", Vec3(5.0f, 0.0f, 45.0f), 900.0},
        {"seen from 30 m", Vec3(5.0f, 0.0f, 25.0f), 1800.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Yard y;
        const std::size_t canteen = y.object("canteen");
        ASSERT_TRUE(y.world.objects[canteen].placed_stack);
        y.hero_at(c.hero);
        y.run_until(10.0);
        y.world.objects[canteen].gone = true;  // taken whole
        // Moved away as well, so that finding it at its old spot proves the placement is restored
        // along with the stack.
        y.world.objects[canteen].placement = glm::translate(Mat4(1.0f), Vec3(50.0f));
        // The pass at 12 s is the first to find it gone, and the wait runs from there. In the
        // unseen case it is still missing at 610 s and back at 612 s.
        y.run_until(12.0);
        y.run_until(12.0 + c.back_after - 2.0);
        EXPECT_TRUE(y.world.objects[canteen].gone);
        y.run_until(12.0 + c.back_after);
        EXPECT_FALSE(y.world.objects[canteen].gone);
        EXPECT_EQ(y.world.objects[canteen].item_stack, y.world.objects[canteen].placed_stack);
        EXPECT_EQ(Vec3(y.world.objects[canteen].placement[3]), Vec3(5.0f, 0.0f, -5.0f));
        EXPECT_TRUE(y.world.host_part.restock_items.empty());
    }
}

TEST(Restock, ADroppedItemVanishesAfter900SecondsUnseen) {
    Yard y;
    y.hero_at(Vec3(1000.0f, 0.0f, 1000.0f));
    const auto [dropped, index] = y.world.drop_item(ItemStack{.item = "Canteen", .count = 1},
                                                    glm::translate(Mat4(1.0f), Vec3(-5.0f, 0.0f, 0.0f)));
    ASSERT_TRUE(dropped);
    // First noticed at 2 s: the pass at 900 s is only 898 s later and leaves it, and the one at
    // 902 s makes it vanish. The object stays in the list marked as gone, so the index can still
    // be used.
    y.run_until(2.0);
    y.run_until(900.0);
    EXPECT_FALSE(y.world.objects[index].gone);
    y.run_until(902.0);
    EXPECT_TRUE(y.world.objects[index].gone);
}

// The wreck is noticed at 2 s and the group is back by 182 s, 180 s later. All its members start
// afresh together: the mate is up and seated again, and the drifted trailer is at its start and
// hitched to the truck. Handles taken before the respawn must still lead to the same members.
TEST(Restock, AWreckedTruckGroupRespawnsWhenNobodyIsWithin8Metres) {
    Yard y;
    const ActorHandle truck = y.handle("truck"), trailer = y.handle("trailer"), mate = y.handle("mate");
    ASSERT_EQ(y.actor("trailer").towed_by, std::optional<ActorHandle>(truck));
    ASSERT_TRUE(y.actor("mate").seat);
    y.hero_at(Vec3(20.0f, 0.0f, 10.0f));  // seeing the truck, 10 m from it, 18 m from the trailer
    y.part("truck").down = true;
    y.part("mate").down = true;
    y.part("trailer").place_at(Vec3(30.0f, 0.0f, -8.0f), 0.0f);  // it drifted
    y.run_until(2.0);
    y.run_until(182.0);
    EXPECT_FALSE(y.part("truck").down) << "respawned, though a player sees it";
    EXPECT_FALSE(y.part("mate").down);
    EXPECT_TRUE(y.world.actors.get(truck) && y.world.actors.get(trailer) && y.world.actors.get(mate))
        << "handles stay valid";
    EXPECT_EQ(Vec3(y.part("trailer").placement[3]), Vec3(20.0f, 0.0f, -8.0f));
    EXPECT_EQ(y.actor("trailer").towed_by, std::optional<ActorHandle>(truck));
    ASSERT_TRUE(y.actor("mate").seat);
    EXPECT_EQ(y.actor("mate").seat->vehicle, truck);
    EXPECT_TRUE(y.world.host_part.restock_groups.empty());

    // A player within 8 m of any member's start holds it back.
    Yard near;
    near.hero_at(Vec3(20.0f, 0.0f, -15.0f));  // 7 m behind the trailer's start
    near.part("truck").down = true;
    near.run_until(2.0);
    // Far longer than the wait that was enough above, so only the hero's distance of 7 m can be
    // holding the truck back.
    near.run_until(400.0);
    EXPECT_TRUE(near.part("truck").down);
}

TEST(Restock, NeverAGroupWithAPlayerAboardNorOnAWorldThatIsNotTheHosts) {
    {
        Yard y;
        y.hero_at(Vec3(1000.0f, 0.0f, 1000.0f));
        y.part("truck").down = true;
        const ActorHandle hero = y.handle("hero"), truck = y.handle("truck");
        // Both sides of the seating are set by hand, the hero's seat and the truck's occupant, so
        // that they agree whichever one is looked at.
        y.world.actors.actors()[hero.index].seat = SeatState{.vehicle = truck, .seat_index = 0, .ride_stage = 1};
        y.world.actors.actors()[truck.index].set_seat_occupant(0, hero);
        // The hero's own position is far off and the time is ample, so the player aboard is the
        // only thing left to stop the respawn. No wait is even begun.
        y.run_until(2000.0);
        EXPECT_TRUE(y.part("truck").down);
        EXPECT_TRUE(y.world.host_part.restock_groups.empty());
    }
    {
        Yard y;
        y.world.role = WorldRole::alone;
        y.hero_at(Vec3(1000.0f, 0.0f, 1000.0f));
        y.part("truck").down = true;
        y.run_until(2000.0);
        EXPECT_TRUE(y.part("truck").down);
        // Nothing was recorded at all: the pass leaves before it notes its time.
        EXPECT_EQ(y.world.host_part.last_restock, 0.0);
    }
}

// A quest holding one member (here the trailer, while the truck's mate lies dead) keeps the whole
// group where play took it; let go, the group waits its full time again before it starts afresh.
TEST(Restock, AGroupAQuestHoldsWaitsUntilItIsLetGo) {
    Yard y;
    y.hero_at(Vec3(1000.0f, 0.0f, 1000.0f));
    y.part("mate").down = true;
    y.part("trailer").place_at(Vec3(300.0f, 0.0f, -8.0f), 0.0f);  // out on the road
    // A hold is a shared number named after the object with ".held" added; 1 holds and 0 lets go.
    y.world.shared_values.set_number("trailer.held", 1.0f);
    y.run_until(2000.0);
    EXPECT_TRUE(y.part("mate").down);
    EXPECT_EQ(Vec3(y.part("trailer").placement[3]), Vec3(300.0f, 0.0f, -8.0f));
    EXPECT_TRUE(y.world.host_part.restock_groups.empty());

    y.world.shared_values.set_number("trailer.held", 0.0f);
    // The first pass after the release is at 2002 s and begins the wait. The checks fall 4 s
    // before its end and 2 s after it, which leaves room for the 2 s between passes.
    y.run_until(2002.0 + restock::vehicle_group_wait - 4.0);
    EXPECT_TRUE(y.part("mate").down) << "the wait starts when the hold ends";
    y.run_until(2002.0 + restock::vehicle_group_wait + 2.0);
    EXPECT_FALSE(y.part("mate").down);
    EXPECT_EQ(Vec3(y.part("trailer").placement[3]), Vec3(20.0f, 0.0f, -8.0f));
}

// One object really has an empty name, so looking up an object's unset vehicle name would find it
// and tie strangers into one group. Only the third object names a vehicle, which gives the single
// link from 2 to 1.
TEST(Restock, GroupLinksNeverGoThroughAnEmptyName) {
    step_test::StepWorld s;
    for (const char* name : {"", "b", "c"}) {
        s.add(name);
        MapObject placed = MapObject::make();
        placed.name = name;
        s.world.map.objects.push_back(placed);
    }
    s.world.map.objects[2].rides_in = "b";
    const std::vector<std::uint32_t> map_actors{0, 1, 2};
    const std::map<std::string, std::size_t> names{{"", 0}, {"b", 1}, {"c", 2}};
    EXPECT_EQ(restock::group_links(s.world, map_actors, names),
              (std::vector<std::pair<std::size_t, std::size_t>>{{2, 1}}));
}

// Before 900 s there is no distance at which a watched item may return. Each row counts from its
// exact second, so 900 already gives 40 m and 1800 gives 8 m.
TEST(Restock, TheDistanceTableGoesFromItsFirstRow) {
    EXPECT_EQ(restock::seen_room(899.0), std::nullopt);
    EXPECT_EQ(restock::seen_room(900.0), std::optional<float>(40.0f));
    EXPECT_EQ(restock::seen_room(1800.0), std::optional<float>(8.0f));
}

}  // namespace
}  // namespace korvale
