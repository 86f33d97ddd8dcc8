// Client messages as a host decodes them. The input's first byte chooses: a whole payload; or the
// unpacked body of a report. Round trip: what decodes is encoded, decoded again and encoded to the
// same bytes (bytes are compared, so NaN counts as itself). A report's body is then unpacked against
// a kept base, as the host unpacks it.

#include "fuzz/fuzz.h"
#include "protocol/client_message.h"
#include "protocol/delta.h"

#include <utility>
#include <variant>

namespace korvale {
namespace {

using Bytes = fuzz::Bytes;

Controls sample_controls() {
    Controls c;
    c.throttle = 1.0f;
    c.steer = -0.5f;
    c.aim_direction = Vec3(0.0f, -1.0f, 10.0f);
    c.aim_point = Vec3(4.0f, 5.0f, 6.0f);
    c.activity = net_state::NameInterner::intern("walking");
    c.shout = Shout{.word = net_state::NameInterner::intern("help"), .radius = 30.0f};
    c.fire = 1;
    c.cycle = -1;
    return c;
}

template <class T>
void round_trip(std::span<const std::uint8_t> bytes, Result<T> (*decode)(std::span<const std::uint8_t>),
                Bytes (*encode)(const T&), const char* what) {
    const Result<T> first = decode(bytes);
    if (!first.ok()) return;
    const Bytes written = encode(first.value());
    const Result<T> again = decode(written);
    fuzz::check(again.ok(), std::string("an encoded ") + what + " does not decode: " +
                                (again.ok() ? std::string() : again.error()));
    fuzz::check(encode(again.value()) == written, std::string("a ") + what + " decoded again encodes other bytes");
    if constexpr (std::is_same_v<T, ClientMessage>) {
        if (const auto* report = std::get_if<ClientMessage::Report>(&first.value().body)) {
            const Bytes base = protocol::encode_report_body({.controls = sample_controls()});
            (void)protocol::unpack_report_body(*report, &base);
            (void)protocol::unpack_report_body(*report, nullptr);
        }
    }
}

Bytes encode_message(const ClientMessage& m) { return m.encode(); }
Bytes encode_body(const ReportBody& b) { return protocol::encode_report_body(b); }

template <std::size_t... I>
void add_default_bodies(std::vector<Bytes>& out, std::index_sequence<I...>) {
    (out.push_back(ClientMessage{std::variant_alternative_t<I, ClientMessage::Body>{}}.encode()), ...);
}

}  // namespace

std::vector<fuzz::Bytes> fuzz::seeds() {
    std::vector<Bytes> messages;
    add_default_bodies(messages, std::make_index_sequence<std::variant_size_v<ClientMessage::Body>>{});
    const Move shot{.module = 1, .shot = 2, .origin = Vec3(1, 2, 3), .yaw = 5, .pitch = 6, .held_item = 0};
    const Bytes base = protocol::encode_report_body({.controls = sample_controls()});
    ReportBody moved{.controls = sample_controls(), .mover_states = {{.id = 3, .module = 1, .bytes = {1, 2}}}};
    moved.controls.throttle = 0.5f;
    const Bytes next = protocol::encode_report_body(moved);
    for (const ClientMessage::Body& body : std::vector<ClientMessage::Body>{
             ClientMessage::hello("Ann", 99),
             ClientMessage::Moves{.view_time = 1.5, .moves = {shot, shot}},
             ClientMessage::Report{.number = 3,
                                   .base_number = 2,
                                   .body_length = static_cast<std::uint32_t>(next.size()),
                                   .packed_body = protocol::pack_delta(base, next)},
             SnapshotAck{.newest = 8, .mask = 1, .delay = 3},
         })
        messages.push_back(ClientMessage{body}.encode());
    // Every kind of request, with the fields the kinds use filled in.
    for (int kind = 0; kind < 16; ++kind) {
        const Request r{.kind = static_cast<Request::Kind>(kind),
                        .item = {.slot = "back/0", .to_slot = "quick/1", .object = 7},
                        .controls = sample_controls(),
                        .text = "hi"};
        const Bytes b = ClientMessage{r}.encode();
        if (ClientMessage::decode(b).ok()) messages.push_back(b);
    }
    std::vector<Bytes> out;
    for (Bytes& m : messages) {
        m.insert(m.begin(), 0);
        out.push_back(std::move(m));
    }
    for (Bytes b : {base, next}) {
        b.insert(b.begin(), 1);
        out.push_back(std::move(b));
    }
    return out;
}

}  // namespace korvale

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    if (size == 0) return 0;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    if (data[0] % 2 == 0) round_trip<ClientMessage>(bytes, ClientMessage::decode, encode_message, "client message");
    else round_trip<ReportBody>(bytes, protocol::decode_report_body, encode_body, "report body");
    return 0;
}
