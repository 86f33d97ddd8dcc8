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
#include "input/controls.h"
#include "math/vec.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvale {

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

struct Player {
    std::string name = {};  // as it joined (the host makes names unique before)
    PendingInput pending_input = {};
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
};

}  // namespace korvale
