#pragma once
// Quest progress: the last phase of the actor step on a world that is not a client's copy.
//
// Ten times a second of world clock (`quests::period`), every quest that has a running script or that
// some player follows is stepped: its script sees the players who follow it, every live actor and
// the actors that went down since the last quest step, and may change the players' progress, add
// events for them and ask for spawns, despawns, breaks and shared values. Then a `Going` quest whose
// goals are all met becomes `Done` and a `Lost` one stays lost, each with a notice to the player;
// the outputs of all quests are applied after the last one stepped (values, breaks as the actor's
// own "quest" hit through the damage step, despawns, spawns with their riders seated). A script is
// made by its quest's factory on first need and dropped when, with no player left, its stop answers
// true.

#include "game/world/world.h"

#include <cstdint>
#include <map>
#include <string>

namespace korvale {

struct RegisteredQuest;

namespace quests {

inline constexpr float period = 0.1f;            // seconds of step time between quest steps
inline constexpr float break_amount = 1'000'000.0f;  // the damage of a break

// The quest phase; `dt` is the step's length. Does nothing on a client's copy.
void step(World& world, float dt);

// The player has a `Progress` for the quest that is `Going`, or `Done` while the quest has a bonus
// goal that is not met yet.
bool is_active(const std::map<std::string, Progress>& quests, const RegisteredQuest& quest);

// How many of each item the inventory holds: every equipment slot's stack under its item name, then
// every stack it holds, all the way down (saturating).
std::map<std::string, std::uint32_t> carried_items(const Inventory& inventory);

}  // namespace quests
}  // namespace korvale
