#pragma once
// Players: one record per joined player, kept by the world under the player's id. Ids count up from
// the world's last player id, so the world's map of players is in joining order.
//
// Between two steps a player's input piles up in its pending input: the host writes what the client
// sent, the local game what the keyboard and the interface produced. The first phase of every step
// takes it out, leaving the held part of the controls in place for the next step.
//
// The aim, notice and quest fields and the kept character join this record with the aiming, quests
// and kept characters; joining starts every field but the name, the actor and the respawn place
// empty, zero or false.

#include "inventory/item_request.h"
#include "game/world/actor.h"
#include "game/world/quest_state.h"
#include "input/controls.h"
#include "math/vec.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvale {

struct KeptCharacter;  // game/keep

struct PendingInput {
    std::vector<items::ItemRequest> item_requests = {};  // in the order they came
    // The player's latest control state; a copy queued for sending carries none when the input holds
    // no one-shot part.
    std::optional<Controls> controls = {};
    bool respawn = false;  // the player asked to respawn
};

// A quest the player has handed in: how often, and the value hosting recorded at the last hand-in.
struct HandedInQuest {
    std::uint32_t times = 0;
    std::int64_t last = 0;

    bool operator==(const HandedInQuest&) const = default;
};

// Where and when the last soft lock broke.
struct BrokenLock {
    Vec3 centre{0.0f};        // where the target's centre was
    Vec3 half_extents{0.0f};  // m
    float age = 0.0f;         // seconds; grows every step

    bool operator==(const BrokenLock&) const = default;
};

// The phases of a soft lock: just switched, easing over from a stored offset, following.
struct SoftLockStart {
    bool operator==(const SoftLockStart&) const = default;
};
struct SoftLockSwing {
    float yaw = 0.0f;    // radians
    float pitch = 0.0f;  // radians
    bool operator==(const SoftLockSwing&) const = default;
};
struct SoftLockHold {
    bool operator==(const SoftLockHold&) const = default;
};

// The lock an aim holds on a target.
struct SoftLock {
    std::optional<Vec3> last_aim = {};  // none right after the lock was taken
    std::variant<SoftLockStart, SoftLockSwing, SoftLockHold> phase = {};
    float swing_time = 0.0f;  // seconds
    ActorHandle target = {};
    Vec2 drift{0.0f};          // m, right and up
    Vec2 climb{0.0f};          // m, right and up
    float hidden_time = 0.0f;  // seconds
    float age = 0.0f;          // seconds
    Vec2 sway{0.0f};           // radians, yaw and pitch
    bool settled = false;

    bool operator==(const SoftLock&) const = default;
};

// What aiming keeps of a player between steps.
struct PlayerAim {
    std::vector<ActorHandle> seen_last_step = {};
    bool aiming = false;
    float aim_time = 0.0f;  // seconds
    std::optional<BrokenLock> broken_lock = {};
    Vec2 pending_look{0.0f};  // radians, yaw and pitch
    Vec2 aim_turn{0.0f};      // radians, yaw and pitch
    std::optional<ActorHandle> lockout_target = {};
    std::optional<SoftLock> soft_lock = {};
    Vec3 eye{0.0f};
    Vec3 direction{0.0f, 0.0f, 1.0f};  // unit
    float look_activity = 0.0f;        // 0..1
    float sway_clock = 0.0f;           // seconds
    float sway_amplitude = 0.0f;       // radians

    bool operator==(const PlayerAim&) const = default;
};

struct Player {
    std::string name = {};  // as it joined (the host makes names unique before)
    PendingInput pending_input = {};
    PlayerAim aim = {};
    ActorHandle actor = {};  // the actor it plays

    // Where it starts again.
    Vec3 respawn_position{0.0f};
    float respawn_yaw = 0.0f;  // radians

    std::uint64_t party = 0;    // set by the host's party handling; 0: none
    float rewind_delay = 0.0f;  // seconds; set by the host, 0 until measured
    bool welcomed = false;      // the host welcomed its client
    bool away = false;          // its client has shown no activity for longer than the host's idle time

    std::map<std::string, HandedInQuest> handed_in_quests = {};  // by quest name
    std::uint32_t experience = 0;                                // raised by hand-ins

    // Quests: quest name -> progress; the events of the last quest step for hosting to send; the
    // notice line.
    std::map<std::string, Progress> quests = {};
    std::vector<QuestEvent> pending_quest_events = {};
    Notice notice = {};
    std::vector<PlacedMark> quest_marks = {};  // the marks its quests placed, in the order placed
    // The kept character it came in with, as hosting restored it; none when it brought none.
    std::shared_ptr<const KeptCharacter> kept_character = {};
};

}  // namespace korvale
