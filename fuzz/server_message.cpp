// Server messages as a client decodes them. Round trip: what decodes is encoded, decoded again and
// encoded to the same bytes (bytes are compared, so NaN counts as itself).

#include "fuzz/fuzz.h"
#include "protocol/server_message.h"

#include <utility>
#include <variant>

namespace korvale {
namespace {

using Bytes = fuzz::Bytes;

template <std::size_t... I>
void add_default_bodies(std::vector<Bytes>& out, std::index_sequence<I...>) {
    (out.push_back(ServerMessage{std::variant_alternative_t<I, ServerMessage::Body>{}}.encode()), ...);
}

}  // namespace

std::vector<fuzz::Bytes> fuzz::seeds() {
    std::vector<Bytes> out;
    add_default_bodies(out, std::make_index_sequence<std::variant_size_v<ServerMessage::Body>>{});
    for (const ServerMessage::Body& body : std::vector<ServerMessage::Body>{
             ServerMessage::Welcome{.player = 5, .frame = 1, .map = "isle", .token = 9},
             ServerMessage::Mirror{{1, 2, 3}},
             ServerMessage::MoverStates{.number = 1, .states = {{.id = 1, .module = 2, .bytes = {3}}}},
             ServerMessage::ModuleStates{.id = 4, .states = {{0, {1, 2}}, {3, {}}}},
             ServerMessage::Enters{.id = 3, .class_name = "crate", .description = {0, 1}},
             ServerMessage::Handoff{.pass = {1, 2}, .text = "north"},
             ServerMessage::Chat{.sender = "Ann", .line = "hi"},
             ServerMessage::Delay{.seconds = 0.1f},
         })
        out.push_back(ServerMessage{body}.encode());
    return out;
}

}  // namespace korvale

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    const Result<ServerMessage> first = ServerMessage::decode({data, size});
    if (!first.ok()) return 0;
    const Bytes written = first.value().encode();
    const Result<ServerMessage> again = ServerMessage::decode(written);
    fuzz::check(again.ok(), "an encoded server message does not decode: " + (again.ok() ? std::string() : again.error()));
    fuzz::check(again.value().encode() == written, "a server message decoded again encodes other bytes");
    return 0;
}
