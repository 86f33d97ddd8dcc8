#pragma once
// The part of a world that only a client's copy uses: what its step queues for the host and what the
// host told it of its player. Other worlds leave it empty. A new world has each field at the value
// given here; the thread that runs the world owns it.

#include "game/world/player.h"
#include "game/world/step.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvale {

// One member of a party roster as the host tells a client.
struct PartyMember {
    std::string name = {};
    std::uint64_t id = 0;

    bool operator==(const PartyMember&) const = default;
};

struct CopyPart {
    std::vector<PendingInput> pending_out = {};  // inputs to send; the client empties it
    std::vector<ShotOut> shots_out = {};         // its own actor's shots; the client empties it
    std::vector<PartyMember> party_roster = {};  // its player's party, as told
};

}  // namespace korvale
