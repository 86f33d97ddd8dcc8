// Random and cut messages through every decoder of the wire: none may crash, and none may allocate
// much more than the input it was given.

#include "game/snapshot/snapshot.h"
#include "protocol/client_message.h"
#include "protocol/server_message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

namespace {

// The largest single allocation made while `watching` is set.
std::atomic<bool> watching{false};
std::atomic<std::size_t> largest{0};

void note(std::size_t size) {
    if (!watching.load(std::memory_order_relaxed)) return;
    std::size_t seen = largest.load(std::memory_order_relaxed);
    while (size > seen && !largest.compare_exchange_weak(seen, size)) {
    }
}

// Out of line, so that the compiler does not pair the operators' malloc and free across inlining.
[[gnu::noinline]] void release(void* p) noexcept {
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    note(size);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
// The nothrow forms too (the library's temporary buffers use them), so every form pairs with `release`.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    note(size);
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& nothrow) noexcept {
    return operator new(size, nothrow);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    release(p);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}

namespace korvale {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs every decoder over the bytes.
void decode_all(const Bytes& bytes) {
    (void)ClientMessage::decode(bytes);
    (void)ServerMessage::decode(bytes);
    (void)snapshot::read_bit_snapshot(bytes);
    if (auto byte = snapshot::read_byte_snapshot(bytes))
        (void)snapshot::apply_byte_snapshot(*byte, SnapshotTable{});
    (void)snapshot::read_actor_state(bytes);
    (void)snapshot::read_values(bytes);
}

std::vector<Bytes> seeds() {
    Request chat{.kind = Request::Kind::chat, .text = "hi", .channel = ChatChannel::Say};
    ItemStack bag{.item = "bag", .holds = {ItemStack{.item = "coin", .count = 4}, std::nullopt}};
    std::vector<Bytes> out = {
        ClientMessage{ClientMessage::hello("Ann", 1)}.encode(),
        ClientMessage{chat}.encode(),
        ClientMessage{Request{.kind = Request::Kind::controls}}.encode(),
        ClientMessage{ClientMessage::Moves{.moves = {Move{}, Move{}}}}.encode(),
        ClientMessage{ClientMessage::Report{.packed_body = {0, 3, 1, 2, 3}}}.encode(),
        ServerMessage{InventoryUpdate{.equipment = EquipmentView{.slots = {{"back", bag}}}}}.encode(),
        ServerMessage{QuestJournal{.under_way = {{.name = "q", .goals = {{1, 2}}}}, .can_take = {"a"}}}
            .encode(),
        ServerMessage{Happening{.module = 1}}.encode(),
        ServerMessage{PartyView{.members = {{"Bo", true}}}}.encode(),
    };
    BitSnapshot bits{.number = 1, .world_values = Bytes(20, 0)};
    bits.events.push_back({.target = 3, .word = net_state::NameInterner::intern("shot")});
    bits.entities.push_back({.id = 9,
                             .motion = MotionState{},
                             .state = StatePart{.activity = net_state::NameInterner::intern("run")}});
    out.push_back(snapshot::write_bit_snapshot(bits));
    SnapshotTable table;
    table[4] = {"Crate", snapshot::write_description({})};
    table[5] = {"Person", snapshot::write_actor_state({.modules = {{1, 2}}})};
    out.push_back(snapshot::write_byte_snapshot(2, table, nullptr, 0));
    return out;
}

TEST(RandomInput, NoDecoderCrashesOrAllocatesFarBeyondItsInput) {
    std::mt19937 rng(12345);
    const std::vector<Bytes> starts = seeds();
    largest = 0;
    watching = true;
    std::size_t longest_input = 0;
    for (const Bytes& seed : starts) {
        longest_input = std::max(longest_input, seed.size());
        for (std::size_t cut = 0; cut <= seed.size(); ++cut)
            decode_all(Bytes(seed.begin(), seed.begin() + cut));
        // Seeds with a few bytes changed: counts and kinds turn into anything.
        for (int round = 0; round < 2000; ++round) {
            Bytes b = seed;
            const int changes = 1 + int(rng() % 4);
            for (int i = 0; i < changes; ++i) b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
            decode_all(b);
        }
    }
    // Plain noise of every length up to 64, with a kind byte in range now and then.
    for (int round = 0; round < 20000; ++round) {
        Bytes b(rng() % 65);
        for (std::uint8_t& x : b) x = static_cast<std::uint8_t>(rng());
        if (!b.empty() && round % 2 == 0) b[0] = static_cast<std::uint8_t>(rng() % 18);
        decode_all(b);
    }
    watching = false;
    // Nothing the decoders keep needs more than a few times the input (a vector of records holds
    // somewhat more than the bytes they came from); a count believed blindly would ask for gigabytes.
    EXPECT_GT(largest.load(), 0u);
    EXPECT_LT(largest.load(), std::size_t{64} * 1024)
        << "for inputs of at most " << longest_input << " bytes";
}

}  // namespace
}  // namespace korvale
