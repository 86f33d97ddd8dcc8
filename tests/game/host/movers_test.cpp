#include "../world/scene_fixture.h"

#include "app/local_link.h"
#include "game/host/host.h"
#include "game/snapshot/world_state.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "protocol/delta.h"

#include <gtest/gtest.h>

#include <memory>

namespace korvale {
namespace {

using scene_test::Scene;

// A module that moves its object: its mover state is its position and velocity.
class Mover final : public ModuleRuntime {
public:
    TypeId type_id() const override { return TypeId{9, 9}; }
    bool moves_object() const override { return true; }
    std::optional<MotionSample> motion(float) const override {
        const float speed = glm::length(velocity);
        return MotionSample{.position = position,
                            .heading = speed > 0.0f ? velocity / speed : Vec3(0.0f, 0.0f, 1.0f),
                            .speed = speed};
    }
    void write_mover_state(net_state::NetWriter& w) const override {
        w.write_vec3(position);
        w.write_vec3(velocity);
    }
    Status read_mover_state(net_state::NetReader& r) override {
        Result<Vec3> p = r.read_vec3();
        if (!p.ok()) return Error{p.error()};
        Result<Vec3> v = r.read_vec3();
        if (!v.ok()) return Error{v.error()};
        position = p.value();
        velocity = v.value();
        return {};
    }
    void host_velocity(Vec3 v) override { corrected = v; }

    Vec3 position{0.0f};
    Vec3 velocity{0.0f};
    std::optional<Vec3> corrected;
};

std::vector<std::uint8_t> state_bytes(Vec3 position, Vec3 velocity) {
    net_state::NetWriter w;
    w.write_vec3(position);
    w.write_vec3(velocity);
    return w.take_bytes();
}

struct MoverFixture {
    Scene scene;
    LocalLink link;
    std::unique_ptr<Transport> client;
    Host host;
    Mover* mover = nullptr;
    net_state::NetId id = net_state::no_net_id;

    MoverFixture() : host(make(scene)) {
        host.transport = link.host();
        client = link.connect();
        client->send(1, ClientMessage{.body = ClientMessage::hello("Player", 0)}.encode());
        testing::internal::CaptureStderr();
        host.handle_clients(1.0f / 60.0f, 60);
        testing::internal::GetCapturedStderr();
        Actor& hero = *host.world.actors.get(host.world.player(0)->actor);
        auto made = std::make_unique<Mover>();
        mover = made.get();
        hero.modules.clear();
        hero.modules.push_back(ActorModule{.name = "Mover", .module = std::move(made)});
        id = host.world.objects[hero.object].net_id;
        client->receive();
    }
    static Host make(Scene& scene) {
        scene.start(Scene::yard());
        return Host::make(std::move(scene.world), nullptr, 0, true);
    }
    // A report of the mover's state; answers the MoverStates corrections the client received.
    std::vector<ServerMessage::MoverStates> report(std::uint32_t number, Vec3 position, Vec3 velocity) {
        ReportBody body;
        body.mover_states.push_back(MoverState{.id = id, .module = 0, .bytes = state_bytes(position, velocity)});
        const std::vector<std::uint8_t> bytes = protocol::encode_report_body(body);
        host.carry_out(0, ClientMessage{.body = ClientMessage::Report{
                                            .number = number,
                                            .mover_states_number = host.clients[0].mover_states_number,
                                            .body_length = static_cast<std::uint32_t>(bytes.size()),
                                            .packed_body = protocol::pack_delta({}, bytes)}});
        std::vector<ServerMessage::MoverStates> got;
        for (const Bytes& b : client->receive()) {
            Result<ServerMessage> m = ServerMessage::decode(b);
            if (m.ok())
                if (const auto* s = std::get_if<ServerMessage::MoverStates>(&m.value().body)) got.push_back(*s);
        }
        return got;
    }
};

TEST(HostMovers, ThreeMetresAtRestAreRejectedAndAtTwentyMetresASecondAccepted) {
    struct Case {
        const char* name;
        Vec3 velocity;
        bool accepted;
    };
    const Case cases[] = {
        {"at rest", Vec3(0.0f), false},
        {"at 20 m/s", Vec3(20.0f, 0.0f, 0.0f), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MoverFixture f;
        f.mover->position = Vec3(1.0f, 0.0f, 1.0f);
        f.mover->velocity = c.velocity;
        const auto corrections = f.report(1, Vec3(1.0f, 0.0f, 4.0f), c.velocity);
        if (c.accepted) {
            EXPECT_TRUE(corrections.empty());
            EXPECT_EQ(f.mover->position, Vec3(1.0f, 0.0f, 4.0f));
            ASSERT_TRUE(f.mover->corrected);
            EXPECT_EQ(*f.mover->corrected, c.velocity);
        } else {
            ASSERT_EQ(corrections.size(), 1u);
            EXPECT_EQ(corrections[0].number, 1u);
            ASSERT_EQ(corrections[0].states.size(), 1u);
            EXPECT_EQ(corrections[0].states[0].bytes, state_bytes(Vec3(1.0f, 0.0f, 1.0f), c.velocity));
            EXPECT_EQ(f.mover->position, Vec3(1.0f, 0.0f, 1.0f));  // the host's state is back
            EXPECT_EQ(f.host.clients[0].mover_states_number, 1u);
        }
    }
}

TEST(HostMovers, ANonFiniteOrUnreadableStateIsRejected) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    MoverFixture f;
    EXPECT_EQ(f.report(1, Vec3(nan, 0.0f, 0.0f), Vec3(0.0f)).size(), 1u);
    EXPECT_EQ(f.mover->position, Vec3(0.0f));
}

TEST(SnapshotMovers, ApplyingSkipsOthersAndStopsAtTheFirstError) {
    MoverFixture f;
    World& world = f.host.world;
    const ActorHandle hero = world.player(0)->actor;
    const std::vector<ActorHandle> allowed{hero};
    // Another actor's state is skipped; an unknown NetId too.
    const ActorHandle other = [&] {
        for (const ActorHandle h : world.live_actor_handles())
            if (!(h == hero)) return h;
        return ActorHandle{};
    }();
    const net_state::NetId other_id = world.objects[world.actors.get(other)->object].net_id;
    std::vector<MoverState> states{
        MoverState{.id = other_id, .module = 0, .bytes = {1, 2, 3}},
        MoverState{.id = 0x123456, .module = 0, .bytes = {}},
        MoverState{.id = f.id, .module = 0, .bytes = state_bytes(Vec3(2.0f), Vec3(0.0f))},
    };
    EXPECT_FALSE(snapshot::apply_mover_states(world, allowed, states).failed());
    EXPECT_EQ(f.mover->position, Vec3(2.0f));

    struct Case {
        const char* name;
        MoverState state;
        const char* error;
    };
    std::vector<std::uint8_t> long_bytes = state_bytes(Vec3(3.0f), Vec3(0.0f));
    long_bytes.push_back(0);
    const Case cases[] = {
        {"no such module", MoverState{.id = f.id, .module = 4, .bytes = {}}, "module 4 doesn't move it"},
        {"left over", MoverState{.id = f.id, .module = 0, .bytes = long_bytes}, "1 bytes left over"},
        {"cut short", MoverState{.id = f.id, .module = 0, .bytes = {0, 0}}, "it ends too soon"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<MoverState> one{c.state};
        const Status status = snapshot::apply_mover_states(world, allowed, one);
        ASSERT_TRUE(status.failed());
        EXPECT_EQ(status->text, c.error);
    }
}

TEST(SnapshotVisible, TheOwnActorAlwaysAndNearThingsInActorOrder) {
    MoverFixture f;
    World& world = f.host.world;
    snapshot::VisibleIds visible(world, 0);
    std::vector<net_state::NetId> ids;
    while (const std::optional<net_state::NetId> id = visible.next()) ids.push_back(*id);
    // Every live actor of the yard lies within 100 m of the hero.
    std::vector<net_state::NetId> expected;
    for (const ActorHandle h : world.live_actor_handles())
        expected.push_back(world.objects[world.actors.get(h)->object].net_id);
    EXPECT_EQ(ids, expected);

    // A player that does not exist sees nothing.
    snapshot::VisibleIds nobody(world, 77);
    EXPECT_FALSE(nobody.next());
}

}  // namespace
}  // namespace korvale
