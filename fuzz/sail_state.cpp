// The sand sailer's replicated state from a peer: the full state and the driving client's mover state
// through NetReader. The first byte picks the reader; the rest are the bytes. Whatever it reads, the
// sailer keeps finite numbers and a unit rotation, and its rider pose keeps the graph skeleton's joint
// count; a state that reads is written, read into a fresh sailer and written again to the same bytes.
// It then takes a step, presents, poses and draws, and stays finite.

#include "anim_graph/anim_graph_asset.h"
#include "code/draw_record.h"
#include "code/factory_context.h"
#include "code/outputs.h"
#include "code/ride_record.h"
#include "code/tick_context.h"
#include "code/values.h"
#include "content/Code/Modules/SailMovement.h"
#include "fuzz/fuzz.h"
#include "fuzz/rig_host.h"
#include "grid/ground.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"

#include <cmath>
#include <memory>

namespace {

using namespace korvale;
using net_state::NetReader;
using net_state::NetWriter;

Joint joint(const char* name, std::optional<std::uint32_t> parent, Vec3 at) {
    return Joint{.parent = parent, .rest = {.translation = at}, .name = name};
}

constexpr const char* graph_text = R"(AnimGraphAsset(
    mesh: "Crew",
    params: [GraphParam(name: "lean", kind: Float), GraphParam(name: "airborne", kind: Bool)],
    states: [GraphState(name: "Sail", motion: Clip("Crew/Drive")), GraphState(name: "Air", motion: Clip("Crew/Drive"))],
    transitions: [Transition(from: "Sail", to: "Air", conditions: [Condition(param: "airborne", test: IsTrue)])],
    entry: "Sail",
))";

// The sailer's rig ("Sailer") and a rider's ("Crew", with the seat clip "Drive"), and a rider graph.
fuzz::RigHost rig_host() {
    auto sailer = std::make_shared<Skeleton>();
    sailer->joints = {joint("Root", std::nullopt, Vec3(0.0f)), joint("Boom", 0, Vec3(0, 1.2f, 0.4f)),
                      joint("Belly", 1, Vec3(0, 2.5f, -1.2f)), joint("Vane", 0, Vec3(0, 6.2f, 0.3f)),
                      joint("Rider", 0, Vec3(0.6f, 0.25f, -0.6f))};
    sailer->clips = {Clip{.name = "Flutter", .duration = 0.5f}};
    auto crew = std::make_shared<Skeleton>();
    crew->joints = {joint("Hips", std::nullopt, Vec3(0, 1, 0)), joint("Chest", 0, Vec3(0, 0.4f, 0))};
    crew->clips = {Clip{.name = "Drive", .duration = 1.0f}};
    Result<AnimGraphAsset> graph = AnimGraphAsset::deserialize(graph_text);
    fuzz::check(graph.ok(), "the harness's rider graph doesn't read");
    return fuzz::RigHost({{"Sailer", sailer}, {"Crew", crew}}, 3,
                         {{"Rider", std::make_shared<const AnimGraphAsset>(std::move(*graph))}});
}

struct World {
    fuzz::RigHost host = rig_host();
    std::shared_ptr<grid::Ground> ground = fuzz::flat_ground(20.0f);
    FieldValues fields{{"mesh", PropValue("Sailer")},
                       {"rider_graph", PropValue("Rider")},
                       {"drive_animation", PropValue("Crew/Drive")}};

    std::unique_ptr<content::SailMovement> sailer() {
        const FactoryContext ctx(fields, ground.get(), "s", "Sailer", host, Transform{});
        return std::make_unique<content::SailMovement>(ctx);
    }
};

World& the_world() {
    static World w;
    return w;
}

bool finite(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

void check_shape(const content::SailMovement& s) {
    const content::SailBody& b = s.body();
    fuzz::check(finite(b.position) && finite(b.velocity) && finite(b.angular_velocity), "a body vector isn't finite");
    const float len = glm::length(glm::vec4(b.rotation.x, b.rotation.y, b.rotation.z, b.rotation.w));
    fuzz::check(std::fabs(len - 1.0f) < 0.01f, "the rotation isn't unit");
    fuzz::check(std::isfinite(s.lean()) && std::isfinite(s.vane()) && std::isfinite(s.flutter_clock()),
                "lean, vane or flutter clock isn't finite");
    if (s.rider()) {
        fuzz::check(s.rider_pose()->pose.joints.size() == s.rider()->skeleton->joints.size(),
                    "the rider pose has another skeleton's joint count");
    }
}

void step(content::SailMovement& s) {
    SharedValues wind{.wind_heading = 1.0f, .wind_speed = 9.0f};
    TickContext ctx;
    ctx.dt = 1.0f / 60.0f;
    ctx.ground = the_world().ground;
    ctx.shared_values = &wind;
    ctx.controls.throttle = 1.0f;
    ctx.controls.action = 1.0f;
    s.tick(ctx);
    Pose pose;
    s.pose(0.5f, pose);
    for (const JointPose& j : pose.joints) fuzz::check(finite(j.translation), "a posed joint isn't finite");
    std::vector<DrawRecord> draws;
    s.draw(0.5f, draws);
    std::vector<ModuleOutput> out;
    PresentState state;
    PresentContext present{.state = &state, .outputs = &out, .ground = the_world().ground.get()};
    s.present(present);
}

}  // namespace

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() {
    std::vector<Bytes> out;
    auto s = the_world().sailer();
    s->body_for_test().charge = 0.6f;
    for (int i = 0; i < 30; ++i) step(*s);
    for (const std::uint8_t pick : {0, 1}) {
        for (const bool detail : {true, false}) {
            NetWriter writer = detail ? NetWriter() : NetWriter::with_id_table({});
            s->write_state(writer);
            out.push_back(tagged(pick, writer.bytes()));
        }
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    World& w = the_world();
    auto s = w.sailer();
    NetReader r(std::span<const std::uint8_t>(data + 1, size - 1));
    const Status read = (data[0] & 1) != 0 ? s->read_mover_state(r) : s->read_state(r);
    check_shape(*s);
    if (read.ok()) {
        NetWriter first;
        s->write_state(first);
        auto fresh = w.sailer();
        NetReader again(first.bytes());
        fuzz::check(fresh->read_state(again).ok(), "a written state doesn't read back");
        NetWriter second;
        fresh->write_state(second);
        fuzz::check(first.bytes() == second.bytes(), "a state read back writes other bytes");
    }
    step(*s);
    check_shape(*s);
    return 0;
}
