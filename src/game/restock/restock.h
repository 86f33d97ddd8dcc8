#pragma once
// Restock: a hosted world heals itself where nobody is looking.
//
// At most once every 2 s of world clock, on the host's world only, the pass brings map items that
// were taken back to their places with the stacks the map placed (after 600 s), lets items dropped in
// play vanish (after 900 s), and starts groups of map actors that lie down again as the map placed
// them: a group with a vehicle 180 s after it went down with no player within 8 m of any member, any
// other group after 300 s. A player who sees a waiting thing holds it back unless it has waited long
// enough for `distance_table` and nobody stands within that row's distance. A respawned actor keeps
// its index and generation, so handles to it stay valid.
//
// Groups: map actors linked through the name of the object that tows them, the vehicle they ride in
// and the leader their AI follows; a link through an empty name links nothing.
//
// A quest that needs a map actor where play has taken it holds it with the shared named value
// "{name}.held" (its object's name) at 0.5 or more: like a group with a player aboard, a group with a
// held member is left alone and its waiting starts afresh once nothing holds it. (The escort holds its
// tanker while it runs, so a wrecked escort buggy does not put the running tanker back in the yard.)

#include "game/world/world.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvale::restock {

inline constexpr double pass_period = 2.0;           // s of world clock
inline constexpr double map_item_wait = 600.0;       // s
inline constexpr double dropped_item_wait = 900.0;   // s
inline constexpr double vehicle_group_wait = 180.0;  // s down
inline constexpr float vehicle_group_room = 8.0f;    // m nobody may stand within
inline constexpr double group_wait = 300.0;          // s down

// Waiting at least `wait`, a seen thing is restocked when nobody stands within `room`.
struct DistanceRow {
    double wait = 0.0;  // s
    float room = 0.0f;  // m
};
inline constexpr DistanceRow distance_table[] = {{1800.0, 8.0f}, {900.0, 40.0f}};
// The first row whose wait has passed gives the distance; none when no row has.
std::optional<float> seen_room(double waited);

// The pass, run by the step's housekeeping; does nothing unless the world is the host's and the
// clock is at least 2 s past the last pass.
void pass(World& world);

// No player position lies within `distance` (inclusive) of any member's map start position or its
// current position. Members are actor indices.
bool nobody_near(const World& world, float distance, const std::vector<std::uint32_t>& members);

// Whether a quest holds the actor's object (see above).
bool held_by_quest(const World& world, const Actor& actor);

// The object indices of the live actors, in list order, that have seats, a kingpin or a tow point.
std::vector<std::uint64_t> vehicle_objects(const World& world);

// For each map actor k (an actor index), the map actors named by its object's towed_by and rides_in
// and by the leader its AI follows, as pairs of positions in `map_actors`; `names` maps an object
// name to its position there. Empty names are not looked up.
std::vector<std::pair<std::size_t, std::size_t>> group_links(const World& world,
                                                              const std::vector<std::uint32_t>& map_actors,
                                                              const std::map<std::string, std::size_t>& names);

}  // namespace korvale::restock
