// Bit snapshots (a network host's ServerMessage::Snapshot bytes), with the module bits of each state part
// split as a client splits them. Round trip: a snapshot that reads is written, read again and written
// to the same bytes (bytes are compared: the first writing has put every value on its step).

#include "bits/bits.h"
#include "fuzz/fuzz.h"
#include "game/snapshot/snapshot.h"
#include "net_state/net_writer.h"

namespace korvale {

std::vector<fuzz::Bytes> fuzz::seeds() {
    bits::BitWriter gun;
    gun.write_bits(5, 3);
    bits::BitWriter body;
    body.write_bits(0xABCD, 16);
    const bits::BitWriter modules[] = {gun, bits::BitWriter{}, body};
    Mat4 tilted(1.0f);
    tilted[3][0] = 0.5f;
    net_state::NetWriter values;
    snapshot::write_values({.clock = 12.5, .wind_heading = 1.0f, .wind_speed = 3.0f, .values = {{"tide", 0.5f}}},
                           values);

    BitSnapshot s;
    s.number = 7;
    s.host_time_ms = 123456;
    s.confirmed_report = 40;
    s.world_values = values.bytes();
    s.events = {{.target = net_state::first_spawned_net_id + 1,
                 .module = 2,
                 .word = net_state::NameInterner::intern("shot"),
                 .point = Vec3(10, 2, -30),
                 .direction = Vec3(0, 0, 1),
                 .magnitude = 16.0f},
                {.target = 4,
                 .word = net_state::NameInterner::intern("blast"),
                 .second = std::pair{Vec3(1), Vec3(0)}}};
    s.entities = {
        {.id = 3, .removed = true},
        {.id = net_state::first_spawned_net_id + 2,
         .class_index = 9,
         .motion = MotionState{.position = Vec3(4, 5, 6), .yaw = 1.0f, .velocity = Vec3(0, 0, 3)},
         .motion_level = 1,
         .aim = AimPart{.yaw = 0.5f, .pitch = -0.25f, .distance = 8.0f},
         .controls = ControlsPart{.throttle = 7, .steer = -7, .buttons = 0b10101},
         .state = StatePart{.module_bits = snapshot::pack_module_bits(modules),
                            .appearance = 5,
                            .activity = net_state::NameInterner::intern("walking"),
                            .wielded = 2,
                            .carrying = CarryPart{.object = 12, .placement = tilted},
                            .seated = SeatPart{.vehicle = net_state::first_spawned_net_id + 9,
                                               .seat = 5,
                                               .pose_kind = 3},
                            .towed = 6}},
        {.id = 8,
         .motion = MotionState{},
         .motion_level = 3,
         .state = StatePart{.carrying = CarryPart{.object = 1}}},
    };
    BitSnapshot empty;
    empty.number = 1;
    return {snapshot::write_bit_snapshot(s), snapshot::write_bit_snapshot(empty)};
}

}  // namespace korvale

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    const Result<BitSnapshot> first = snapshot::read_bit_snapshot({data, size});
    if (!first.ok()) return 0;
    for (const EntityUpdate& e : first.value().entities)
        if (e.state) (void)snapshot::unpack_module_bits(e.state->module_bits);
    const std::vector<std::uint8_t> written = snapshot::write_bit_snapshot(first.value());
    const Result<BitSnapshot> again = snapshot::read_bit_snapshot(written);
    fuzz::check(again.ok(), "a written bit snapshot does not read back");
    fuzz::check(snapshot::write_bit_snapshot(again.value()) == written, "a bit snapshot read back writes other bytes");
    return 0;
}
