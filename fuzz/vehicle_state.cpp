// The vehicle's replicated states from a peer: the full state and the driving client's mover state
// through NetReader, the compact bits through BitReader. The first byte picks the reader (full state,
// mover state, bits); the rest are the bytes. Whatever it reads, the vehicle keeps finite numbers, its
// wheels their local tires under a mover state, and its wreck's parts within the six wheels and the
// turret; a full state that reads is written, read into a fresh vehicle and written again: the two
// writings are the same bytes. It then takes a step, presents and poses.

#include "bits/bits.h"
#include "code/content_host.h"
#include "code/factory_context.h"
#include "code/outputs.h"
#include "code/tick_context.h"
#include "content/Code/Modules/VehicleMovement.h"
#include "fuzz/fuzz.h"
#include "fuzz/rig_host.h"
#include "grid/ground.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"

#include <cmath>
#include <memory>

namespace {

using namespace korvale;
using bits::BitReader;
using bits::BitWriter;
using net_state::NetReader;
using net_state::NetWriter;

// The test rig: a body, a turret with its gun and muzzle, one wheel, and a drive clip.
fuzz::RigHost rig_host() {
    auto s = std::make_shared<Skeleton>();
    s->joints = {Joint{.name = "Body"},
                 Joint{.parent = 0, .rest = {.translation = Vec3(0, 1, -0.5f)}, .name = "Turret"},
                 Joint{.parent = 1, .rest = {.translation = Vec3(0, 0.4f, 0)}, .name = "Gun"},
                 Joint{.parent = 2, .rest = {.translation = Vec3(0, 0, 1)}, .name = "Muzzle"},
                 Joint{.parent = 0, .rest = {.translation = Vec3(1, -0.25f, 1.4f)}, .name = "Wheel.FL"}};
    s->clips = {Clip{.name = "Drive", .duration = 1.0f}};
    return fuzz::RigHost({{"Rig", s}}, 2);
}

struct World {
    fuzz::RigHost host = rig_host();
    std::shared_ptr<grid::Ground> ground = fuzz::flat_ground(20.0f);
    FieldValues fields{{"rig", PropValue("Rig")},
                       {"drive_animation", PropValue("Rig/Drive")},
                       {"gunner_drive_animation", PropValue("Rig/Drive")},
                       {"twin_axle", PropValue(1.0f)}};

    // A settled vehicle, built once (settling takes 720 steps) and copied for every input.
    std::unique_ptr<content::VehicleMovement> vehicle() {
        if (!made) {
            const FactoryContext ctx(fields, ground.get(), "v", "Buggy", host, Transform{});
            made = std::make_unique<content::VehicleMovement>(ctx);
        }
        return std::make_unique<content::VehicleMovement>(*made);
    }
    std::unique_ptr<content::VehicleMovement> made;
};

World& the_world() {
    static World w;
    return w;
}

void check_shape(const content::VehicleMovement& v, float local_radius) {
    const content::VehicleBody& b = v.body();
    for (const float x : {b.position.x, b.position.y, b.position.z, b.yaw, b.speed, b.pitch, b.roll, b.grip})
        fuzz::check(std::isfinite(x), "a body number isn't finite");
    if (local_radius > 0.0f) {
        for (const content::VehicleWheel& w : b.wheels) fuzz::check(w.tire.radius == local_radius, "a wheel took a peer's radius");
    }
    if (v.durability().wreck) {
        for (const content::WreckPart& p : v.durability().wreck->parts)
            fuzz::check(p.kind == 1 || p.wheel < 6, "a wreck part names a wheel that doesn't exist");
    }
}

void step(content::VehicleMovement& v) {
    TickContext ctx;
    ctx.dt = 1.0f / 60.0f;
    ctx.ground = the_world().ground;
    ctx.controls.throttle = 1.0f;
    v.tick(ctx);
    Pose pose;
    v.pose(0.5f, pose);
    std::vector<ModuleOutput> out;
    std::vector<TickEvent> events;
    v.take_events(events);
    PresentState state;
    PresentContext present{.events = events, .state = &state, .outputs = &out, .ground = the_world().ground.get()};
    v.present(present);
}

}  // namespace

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() {
    std::vector<Bytes> out;
    World& w = the_world();
    auto v = w.vehicle();
    step(*v);
    auto wrecked = w.vehicle();
    wrecked->durability_for_test().left = 0.0f;
    step(*wrecked);
    for (content::VehicleMovement* source : {v.get(), wrecked.get()}) {
        for (const bool detail : {true, false}) {
            NetWriter writer = detail ? NetWriter() : NetWriter::with_id_table({});
            source->write_state(writer);
            out.push_back(tagged(0, writer.bytes()));
        }
    }
    NetWriter mover;
    v->write_mover_state(mover);
    out.push_back(tagged(1, mover.bytes()));
    BitWriter bits;
    (void)v->write_bits(bits);
    out.push_back(tagged(2, bits.bytes()));
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    World& w = the_world();
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    auto v = w.vehicle();
    const float radius = v->body().wheels[0].tire.radius;
    switch (data[0] % 3) {
        case 0: {
            NetReader r(bytes);
            const Status s = v->read_state(r);
            check_shape(*v, 0.0f);
            if (!s) {
                NetWriter first;
                v->write_state(first);
                auto fresh = w.vehicle();
                NetReader again(first.bytes());
                fuzz::check(!fresh->read_state(again), "a written state doesn't read back");
                NetWriter second;
                fresh->write_state(second);
                fuzz::check(first.bytes() == second.bytes(), "a state read back writes other bytes");
            }
            break;
        }
        case 1: {
            NetReader r(bytes);
            (void)v->read_mover_state(r);
            check_shape(*v, radius);
            break;
        }
        default: {
            BitReader r(bytes);
            (void)v->read_bits(r);
            break;
        }
    }
    step(*v);
    check_shape(*v, 0.0f);
    return 0;
}
