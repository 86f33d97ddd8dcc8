// The trailer's replicated state from a peer, through NetReader. The first byte picks the reader
// (full state or mover state); the rest are the bytes. A read that fails leaves the trailer as it was;
// one that succeeds leaves finite numbers and its own tuning, and what it then writes reads into a
// fresh trailer and writes again to the same bytes. It then takes a towed and a standing step, draws
// and presents, and stays finite.

#include "code/content_host.h"
#include "code/draw_record.h"
#include "code/factory_context.h"
#include "code/outputs.h"
#include "code/tick_context.h"
#include "content/Code/Modules/TrailerMovement.h"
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

struct World {
    fuzz::RigHost host{{}};
    std::shared_ptr<grid::Ground> ground = fuzz::flat_ground(20.0f);

    std::unique_ptr<content::TrailerMovement> trailer() {
        const FieldValues fields;
        const FactoryContext ctx(fields, ground.get(), "t", "Tanker", host, Transform{});
        return std::make_unique<content::TrailerMovement>(ctx);
    }
};

World& the_world() {
    static World w;
    return w;
}

std::vector<std::uint8_t> written(const ModuleRuntime& m) {
    NetWriter w;
    m.write_state(w);
    return w.bytes();
}

void check_finite(const content::TrailerMovement& t) {
    const content::TrailerState& s = t.state();
    for (const float x : {s.position.x, s.position.y, s.position.z, s.yaw, s.pitch, s.roll, s.speed, s.vertical_speed,
                          s.slide_velocity.x, s.slide_velocity.z, s.tow_load.x, s.tow_load.z, s.kingpin_offset})
        fuzz::check(std::isfinite(x), "a state number isn't finite");
}

void step(content::TrailerMovement& t, bool towed) {
    TickContext ctx;
    ctx.dt = 1.0f / 60.0f;
    ctx.ground = the_world().ground;
    ctx.towed = towed;
    ctx.tow_point = Vec3(0.0f, 1.2f, 7.0f);
    ctx.tower_mass = 7000.0f;
    t.tick(ctx);
    check_finite(t);
    std::vector<DrawRecord> draws;
    t.draw(0.5f, draws);
    std::vector<ModuleOutput> out;
    PresentState state;
    PresentContext present{.state = &state, .outputs = &out, .ground = the_world().ground.get()};
    t.present(present);
}

}  // namespace

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() {
    std::vector<Bytes> out;
    auto t = the_world().trailer();
    step(*t, true);
    step(*t, true);
    for (const bool detail : {true, false}) {
        NetWriter writer = detail ? NetWriter() : NetWriter::with_id_table({});
        t->write_state(writer);
        out.push_back(tagged(detail ? 0 : 1, writer.bytes()));
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto t = the_world().trailer();
    const content::TrailerTuning tuning = t->state().tuning;
    const std::vector<std::uint8_t> before = written(*t);
    NetReader reader(std::span<const std::uint8_t>(data + 1, size - 1));
    const Status read = (data[0] & 1) != 0 ? t->read_mover_state(reader) : t->read_state(reader);
    const std::vector<std::uint8_t> after = written(*t);
    if (read) {
        fuzz::check(after == before, "a failed read changed the trailer");
    } else {
        check_finite(*t);
        fuzz::check(t->state().tuning == tuning && t->previous_state().tuning == tuning, "a read changed the tuning");
        auto again = the_world().trailer();
        NetReader r(after);
        fuzz::check(!again->read_state(r), "a state written from a read one doesn't read");
        fuzz::check(written(*again) == after, "the state doesn't write again to the same bytes");
    }
    step(*t, (data[0] & 2) != 0);
    step(*t, false);
    return 0;
}
