// The wind turbine's and the pumpjack's replicated states from a peer, through NetReader. The first
// byte picks the module and the reader (full or mover state); the rest are the bytes. A read that
// succeeds leaves finite numbers, and what it wrote reads into a fresh prop and writes again to the
// same bytes; a read that fails leaves the prop as it was. It then takes a step and poses.

#include "code/content_host.h"
#include "code/factory_context.h"
#include "code/tick_context.h"
#include "code/values.h"
#include "content/Code/Modules/Pumpjack.h"
#include "content/Code/Modules/WindTurbine.h"
#include "fuzz/fuzz.h"
#include "fuzz/rig_host.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "skeleton/skeleton.h"

#include <cmath>
#include <memory>

namespace {

using namespace korvale;
using net_state::NetReader;
using net_state::NetWriter;

Joint joint(const char* name, std::optional<std::uint32_t> parent, Vec3 at) {
    return Joint{.parent = parent, .rest = {.translation = at}, .name = name};
}

// A windmill (tower, head, rotor) as "Mill" and a pumpjack's linkage as "Jack".
fuzz::RigHost rig_host() {
    auto mill = std::make_shared<Skeleton>();
    mill->joints = {joint("Tower", std::nullopt, Vec3(0.0f)), joint("Head", 0, Vec3(0, 6, 0)),
                    joint("Rotor", 1, Vec3(0, 0, 0.5f))};
    auto jack = std::make_shared<Skeleton>();
    jack->joints = {joint("Base", std::nullopt, Vec3(0.0f)),     joint("Beam", 0, Vec3(0, 3, 0)),
                    joint("Crank", 0, Vec3(-2, 1, 0)),           joint("Pitman", 0, Vec3(-1.5f, 1, 0)),
                    joint("Equalizer", 1, Vec3(-2, 0, 0)),       joint("Bridle", 0, Vec3(2.5f, 2.5f, 0))};
    return fuzz::RigHost({{"Mill", mill}, {"Jack", jack}}, 3);
}

std::unique_ptr<ModuleRuntime> make_prop(bool jack) {
    static fuzz::RigHost host = rig_host();
    Transform placement;
    placement.location = Vec3(12.0f, 0.0f, -7.0f);
    placement.rotation = Vec3(40.0f, 0.0f, 0.0f);
    const FieldValues fields{{jack ? "rig" : "head", PropValue(jack ? "Jack" : "Mill")}};
    const FactoryContext ctx(fields, nullptr, "prop", "Prop", host, placement);
    if (jack) return std::make_unique<content::Pumpjack>(ctx);
    return std::make_unique<content::WindTurbine>(ctx);
}

std::vector<std::uint8_t> written(const ModuleRuntime& m) {
    NetWriter w;
    m.write_state(w);
    return w.bytes();
}

void step_and_pose(ModuleRuntime& m) {
    SharedValues wind{.wind_heading = 1.0f, .wind_speed = 8.0f};
    TickContext ctx;
    ctx.dt = 1.0f / 60.0f;
    ctx.shared_values = &wind;
    m.tick(ctx);
    Pose pose;
    m.pose(0.5f, pose);
    for (const JointPose& j : pose.joints) {
        fuzz::check(std::isfinite(j.rotation.w) && std::isfinite(j.translation.x), "a posed joint isn't finite");
    }
}

}  // namespace

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() {
    std::vector<Bytes> out;
    for (const std::uint8_t pick : {0, 1, 2, 3}) {
        auto prop = make_prop(pick >= 2);
        step_and_pose(*prop);
        out.push_back(tagged(pick, written(*prop)));
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool jack = (data[0] & 2) != 0;
    const bool mover = (data[0] & 1) != 0;
    auto prop = make_prop(jack);
    const std::vector<std::uint8_t> before = written(*prop);
    NetReader reader(std::span<const std::uint8_t>(data + 1, size - 1));
    const Status read = mover ? prop->read_mover_state(reader) : prop->read_state(reader);
    const std::vector<std::uint8_t> after = written(*prop);
    if (read) {
        fuzz::check(after == before, "a failed read changed the prop");
    } else {
        auto again = make_prop(jack);
        NetReader r(after);
        fuzz::check(!again->read_state(r), "a state written from a read one doesn't read");
        fuzz::check(written(*again) == after, "the state doesn't write again to the same bytes");
    }
    step_and_pose(*prop);
    return 0;
}
