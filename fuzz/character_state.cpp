// The character's and Health's replicated states from a peer: the full states through NetReader and
// the compact bits through BitReader. The first byte picks the reader (character state, character
// bits, Health state, Health bits); the rest are the bytes. A character stands on a small rig with two
// cape joints and a two-state graph. Whatever it reads, its poses keep the rig's joint count and its
// capes their number; a full state that reads is written, read into a fresh character and written
// again: the two writings are the same bytes. It then takes a step and poses.

#include "anim_graph/anim_graph_asset.h"
#include "bits/bits.h"
#include "code/content_host.h"
#include "code/factory_context.h"
#include "code/tick_context.h"
#include "content/Code/Modules/CharacterMovement.h"
#include "content/Code/Modules/Health.h"
#include "fuzz/fuzz.h"
#include "fuzz/rig_host.h"
#include "grid/ground.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"

#include <map>
#include <memory>

namespace {

using namespace korvale;
using bits::BitReader;
using bits::BitWriter;
using net_state::NetReader;
using net_state::NetWriter;

constexpr const char* graph_text = R"(AnimGraphAsset(
    mesh: "Rig",
    params: [GraphParam(name: "airborne", kind: Bool)],
    states: [
        GraphState(name: "Stand", motion: Clip("Rig/Idle")),
        GraphState(name: "Thrown", motion: Clip("Rig/Idle"), tag: "airborne"),
    ],
    transitions: [Transition(from: "Stand", to: "Thrown", conditions: [Condition(param: "airborne", test: IsTrue)])],
    entry: "Stand",
))";

// A small rig (hips, chest, head and a two-joint cape) with an idle clip, and the graph "Small".
fuzz::RigHost rig_host() {
    auto s = std::make_shared<Skeleton>();
    s->joints = {Joint{.rest = {.translation = Vec3(0, 1, 0)}, .name = "Hips"},
                 Joint{.parent = 0, .rest = {.translation = Vec3(0, 0.4f, 0)}, .name = "Chest"},
                 Joint{.parent = 1, .rest = {.translation = Vec3(0, 0.3f, 0)}, .name = "Head"},
                 Joint{.parent = 1, .rest = {.translation = Vec3(0, 0, -0.1f)}, .name = "Cape"},
                 Joint{.parent = 3, .rest = {.translation = Vec3(0, -0.5f, 0)}, .name = "CapeHem"}};
    s->clips = {Clip{.name = "Idle", .duration = 1.0f}};
    auto graph = std::make_shared<const AnimGraphAsset>(AnimGraphAsset::deserialize(graph_text).value());
    return fuzz::RigHost({{"Rig", s}}, 0, {{"Small", graph}});
}

struct World {
    fuzz::RigHost host = rig_host();
    std::shared_ptr<grid::Ground> ground = fuzz::flat_ground(10.0f);
    FieldValues character_fields{{"mesh", PropValue("Rig")}, {"anim_graph", PropValue("Small")}};
    FieldValues health_fields{{"health", PropValue(30.0f)}};

    std::unique_ptr<content::CharacterMovement> character() {
        const FactoryContext ctx(character_fields, ground.get(), "w", "Walker", host, Transform{});
        return std::make_unique<content::CharacterMovement>(ctx);
    }
    std::unique_ptr<content::Health> health() {
        const FactoryContext ctx(health_fields, ground.get(), "w", "Walker", host, Transform{});
        return std::make_unique<content::Health>(ctx);
    }
};

World& the_world() {
    static World w;
    return w;
}

void check_shape(const content::CharacterMovement& c) {
    const std::size_t joints = c.data().skeleton->joints.size();
    fuzz::check(c.data().pose.joints.size() == joints, "the pose lost the rig's joint count");
    fuzz::check(c.data().capes.size() == 2, "the capes changed in number");
    fuzz::check(!c.data().seat_blend_pose || c.data().seat_blend_pose->joints.size() == joints,
                "a seat blend pose of another joint count");
    fuzz::check(!c.data().entry_pose || c.data().entry_pose->joints.size() == joints,
                "an entry pose of another joint count");
}

void step(content::CharacterMovement& c) {
    TickContext ctx;
    ctx.dt = 1.0f / 60.0f;
    ctx.ground = the_world().ground;
    ModuleList none;
    ctx.modules = &none;
    ctx.slow_tick_due = true;
    ctx.slow_tick_time = ctx.dt;
    c.tick(ctx);
    Pose pose;
    c.pose(1.0f, pose);
}

}  // namespace

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() {
    std::vector<Bytes> out;
    World& w = the_world();
    auto character = w.character();
    step(*character);
    for (const bool detail : {true, false}) {
        NetWriter writer = detail ? NetWriter() : NetWriter::with_id_table({});
        character->write_state(writer);
        out.push_back(tagged(0, writer.bytes()));
    }
    BitWriter bits;
    (void)character->write_bits(bits);
    out.push_back(tagged(1, bits.bytes()));
    auto health = w.health();
    NetWriter hw;
    health->write_state(hw);
    out.push_back(tagged(2, hw.bytes()));
    out.push_back(Bytes{3, 0xff});
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    World& w = the_world();
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0: {
            auto c = w.character();
            NetReader r(bytes);
            const Status s = c->read_state(r);
            check_shape(*c);
            if (s.ok()) {
                NetWriter first;
                c->write_state(first);
                auto fresh = w.character();
                NetReader again(first.bytes());
                fuzz::check(fresh->read_state(again).ok(), "a written state doesn't read back");
                NetWriter second;
                fresh->write_state(second);
                fuzz::check(first.bytes() == second.bytes(), "a state read back writes other bytes");
            }
            step(*c);
            check_shape(*c);
            break;
        }
        case 1: {
            auto c = w.character();
            BitReader r(bytes);
            (void)c->read_bits(r);
            step(*c);
            check_shape(*c);
            break;
        }
        case 2: {
            auto h = w.health();
            NetReader r(bytes);
            (void)h->read_state(r);
            break;
        }
        default: {
            auto h = w.health();
            BitReader r(bytes);
            (void)h->read_bits(r);
            break;
        }
    }
    return 0;
}
