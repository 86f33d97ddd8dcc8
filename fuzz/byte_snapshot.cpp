// Byte snapshots (a local host's ServerMessage::Mirror bytes) and the entry states they carry. The
// input's first byte chooses the reader: the byte snapshot, applied to a client's table; an actor's
// state; an object description; the world values. Round trips: a table that a snapshot makes, written
// against the same base, makes the same table again; the entry states that read are written, read
// again and written to the same bytes.

#include "fuzz/fuzz.h"
#include "game/snapshot/snapshot.h"
#include "net_state/net_writer.h"

namespace korvale {
namespace {

using Bytes = fuzz::Bytes;

Bytes values_bytes(const WorldValues& v) {
    net_state::NetWriter w;
    snapshot::write_values(v, w);
    return w.take_bytes();
}

ActorState sample_actor() {
    Controls c;
    c.throttle = 1.0f;
    c.activity = net_state::NameInterner::intern("walking");
    Mat4 placed(1.0f);
    placed[3][1] = 2.0f;
    return {.modules = {{1, 2, 3}, {}},
            .controls = c,
            .wielded = "rifle",
            .carrying = std::pair{net_state::NetId{12}, placed},
            .seat = ActorState::Seat{.vehicle = 40, .seat = 1, .time = 2.5f, .pose_kind = 0},
            .towed = net_state::first_spawned_net_id};
}

// The table a client holds when the snapshot names a base.
const SnapshotTable& base_table() {
    static const SnapshotTable t = [] {
        SnapshotTable b;
        b[5] = {"Person", snapshot::write_actor_state(sample_actor())};
        b[net_state::first_spawned_net_id + 3] = {"Horse",
                                                  snapshot::write_actor_state({.modules = {Bytes(40, 7)}})};
        b[net_state::first_spawned_net_id + 4] = {"Crate", snapshot::write_description({.item_count = 3})};
        b[world_values_net_id] = {"", values_bytes({.clock = 5.0})};
        return b;
    }();
    return t;
}
constexpr std::uint32_t base_number = 9;

template <class T>
void round_trip(std::span<const std::uint8_t> bytes, Result<T> (*read)(std::span<const std::uint8_t>),
                Bytes (*write)(const T&), const char* what) {
    const Result<T> first = read(bytes);
    if (!first.ok()) return;
    const Bytes written = write(first.value());
    const Result<T> again = read(written);
    fuzz::check(again.ok(), std::string("a written ") + what + " does not read back");
    fuzz::check(write(again.value()) == written, std::string("a ") + what + " read back writes other bytes");
}

Bytes write_values(const WorldValues& v) { return values_bytes(v); }

void byte_snapshot(std::span<const std::uint8_t> bytes) {
    const Result<ByteSnapshot> first = snapshot::read_byte_snapshot(bytes);
    if (!first.ok()) return;
    const SnapshotTable empty;
    const SnapshotTable& base = first.value().distance ? base_table() : empty;
    const Result<SnapshotTable> table = snapshot::apply_byte_snapshot(first.value(), base);
    if (!table.ok()) return;
    const Bytes written = snapshot::write_byte_snapshot(first.value().number, table.value(),
                                                        first.value().distance ? &base : nullptr, base_number);
    const Result<ByteSnapshot> again = snapshot::read_byte_snapshot(written);
    fuzz::check(again.ok(), "a written byte snapshot does not read back");
    const Result<SnapshotTable> same = snapshot::apply_byte_snapshot(again.value(), base);
    fuzz::check(same.ok() && same.value() == table.value(), "a written byte snapshot makes another table");
}

}  // namespace

std::vector<fuzz::Bytes> fuzz::seeds() {
    SnapshotTable next = base_table();
    next[net_state::first_spawned_net_id + 3].bytes =
        snapshot::write_actor_state({.modules = {Bytes(40, 8)}});
    next.erase(5);
    next[77] = {"Crate", snapshot::write_description({.carried = true})};
    auto tagged = [](std::uint8_t reader, Bytes b) {
        b.insert(b.begin(), reader);
        return b;
    };
    return {
        tagged(0, snapshot::write_byte_snapshot(10, next, &base_table(), base_number)),
        tagged(0, snapshot::write_byte_snapshot(1, base_table(), nullptr, 0)),
        tagged(1, snapshot::write_actor_state(sample_actor())),
        tagged(2, snapshot::write_description({.gone = false, .carried = false, .item_count = 3})),
        tagged(3, values_bytes({.clock = 123.456, .wind_heading = 1.0f, .wind_speed = 3.0f, .values = {{"tide", 0.5f}}})),
    };
}

}  // namespace korvale

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    if (size == 0) return 0;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0: byte_snapshot(bytes); break;
        case 1: round_trip<ActorState>(bytes, snapshot::read_actor_state, snapshot::write_actor_state, "actor state"); break;
        case 2:
            round_trip<ObjectDescription>(bytes, snapshot::read_description, snapshot::write_description,
                                          "object description");
            break;
        default: round_trip<WorldValues>(bytes, snapshot::read_values, write_values, "world values"); break;
    }
    return 0;
}
