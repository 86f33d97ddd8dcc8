#pragma once
// Item requests: how a player changes its inventory. They travel in the player's pending input (from
// a client inside its request messages) and the actor step carries them out on a world that is not a
// client's copy. The interface makes three of the kinds (a drag onto another slot moves, a drag out of
// every slot drops, a double click uses); the quickslot keys use "quick/{n}".

#include <cstdint>
#include <string>
#include <variant>

namespace korvale::items {

// Slot paths are the inventory's slot path texts.
struct Move {
    std::string from = {};
    std::string to = {};
    bool operator==(const Move&) const = default;
};
// Drops the stack at the path onto the ground.
struct Drop {
    std::string path = {};
    bool operator==(const Drop&) const = default;
};
// Uses the item at the path; a quickslot path ("quick/" and a number) is allowed.
struct Use {
    std::string path = {};
    bool operator==(const Use&) const = default;
};
// Takes the object lying on the ground into the inventory.
struct Take {
    std::uint64_t object = 0;  // a world object index
    bool operator==(const Take&) const = default;
};

using ItemRequest = std::variant<Move, Drop, Use, Take>;

}  // namespace korvale::items

namespace korvale {
// The game state's queue of the interface's item requests holds them under this name.
using PlayerAction = items::ItemRequest;
}  // namespace korvale
