#pragma once
// The network host's busy scene for benchmarks: 64 actors walking circles of their own, the first two
// driven by players 0 and 1, and clients that acknowledge every bit snapshot they take.

#include "../tests/game/world/step_doubles.h"

#include "game/host/host.h"
#include "game/snapshot/snapshot.h"
#include "udp/transport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvale::busy_scene {

constexpr int actor_count = 64;
constexpr float frame = 1.0f / 60.0f;
constexpr int play_frames = 20 * 60;
constexpr double goal_bytes_per_second = 12500.0;

// Walks a circle of its own: the bench turns it on before every frame.
class Circler final : public ModuleRuntime {
public:
    explicit Circler(Vec3 centre, float phase) : centre_(centre), phase_(phase) {}
    TypeId type_id() const override { return TypeId{7, 7}; }
    std::optional<MotionSample> motion(float) const override {
        return MotionSample{.position = state_.position};
    }
    bool motion_state(MotionState& out) const override {
        out = state_;
        return true;
    }
    bool write_bits(bits::BitWriter& w) const override {
        w.write_bits(3, 4);  // a small compact state, as a character's gait
        return true;
    }
    void advance(double time) {
        constexpr float radius = 4.0f;  // m
        constexpr float speed = 1.5f;   // m/s
        const float a = phase_ + static_cast<float>(time) * speed / radius;
        state_.position = centre_ + Vec3(radius * std::cos(a), 0.0f, radius * std::sin(a));
        state_.velocity = Vec3(-std::sin(a), 0.0f, std::cos(a)) * speed;
        state_.yaw = std::atan2(state_.velocity.x, state_.velocity.z);
    }

private:
    Vec3 centre_;
    float phase_;
    MotionState state_ = {};
};

// The scene's world; `circlers` gets its movers, which the world owns.
inline World make_world(std::vector<Circler*>& circlers) {
    step_test::StepWorld w;
    for (int i = 0; i < actor_count; ++i) {
        const Vec3 centre(static_cast<float>(i % 8) * 10.0f - 35.0f, 0.0f,
                          static_cast<float>(i / 8) * 10.0f - 35.0f);
        const ActorHandle h = w.add("circler" + std::to_string(i), {}, centre);
        auto circler = std::make_unique<Circler>(centre, static_cast<float>(i));
        circlers.push_back(circler.get());
        w.actor(h).modules.clear();
        w.actor(h).modules.push_back(ActorModule{.name = "Circler", .module = std::move(circler)});
        if (i < 2) w.add_player(h);
    }
    return std::move(w.world);
}

inline void move_actors(const std::vector<Circler*>& circlers, double time) {
    for (Circler* c : circlers) c->advance(time);
}

// The client takes what arrived and acknowledges the newest snapshot with the 32 before it; answers
// the bytes of the messages it took.
inline std::uint64_t drain(Transport& client) {
    std::uint64_t bytes = 0;
    std::optional<std::uint32_t> newest;
    std::uint32_t mask = 0;
    std::vector<std::uint32_t> numbers;
    for (const Bytes& message : client.receive()) {
        bytes += message.size();
        Result<ServerMessage> decoded = ServerMessage::decode(message);
        if (!decoded.ok()) continue;
        if (const auto* s = std::get_if<ServerMessage::Snapshot>(&decoded.value().body)) {
            Result<BitSnapshot> read = snapshot::read_bit_snapshot(s->snapshot);
            if (read.ok()) numbers.push_back(read.value().number);
        }
    }
    for (const std::uint32_t n : numbers) newest = std::max(newest.value_or(0), n);
    if (!newest) return bytes;
    for (const std::uint32_t n : numbers)
        if (n < *newest && *newest - n <= 32) mask |= 1u << (*newest - n - 1);
    client.send(0, ClientMessage{.body = SnapshotAck{.newest = *newest, .mask = mask}}.encode());
    return bytes;
}

}  // namespace korvale::busy_scene
