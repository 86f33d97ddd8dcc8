// Code/AI/Townsfolk: the editor tool "Place townsfolk", the Dunes town's characters and their routes.

#include "content/Code/AI/Townsfolk.h"
#include "content/Code/AI/place_routes.h"

#include "assets/map_asset.h"

#include <array>
#include <cmath>
#include <optional>

namespace korvale::content {

namespace {

using places::Spot;
using places::Stop;

// A building of the Dunes town: its centre, yaw (degrees) and the depth of its front, which finds the
// floor just outside it.
struct Building {
    float x = 0.0f;
    float z = 0.0f;
    float yaw = 0.0f;
    float front_depth = 0.0f;
};
// With yaw -90 the sine is -1 and the cosine about 0, so in() turns (a, h, b) into about (162 + b,
// floor + h, 26 + a): the Barfly's stool bar_at(4.55, 0.2, -0.6) lands at x 161.4, z 30.55.
constexpr Building bar{162.0f, 26.0f, -90.0f, 6.2f};
constexpr Building shop{116.0f, 36.0f, 165.0f, 5.6f};

// Building(a, h, b): the local point (a, h, -b) of the building's frame, whose origin is its centre on
// its floor.
Spot in(const Building& b, float a, float h, float bb) {
    // The capture copies the building and the three offsets, so the returned Spot stays valid
    // after the call and can be worked out later for whatever ground it is given.
    return [=](const grid::Ground* ground) {
        const float yaw = b.yaw * places::radians_per_degree;
        const float c = std::cos(yaw);
        const float s = std::sin(yaw);
        // One sample, 1 m beyond the front along the building's yaw, gives the floor for every
        // spot of that building. Spots inside or on the roof therefore keep their heights relative
        // to each other however the ground runs under the walls. For the bar the sample lies at
        // about x 154.8, z 26.
        const float floor = places::height_at(ground, b.x + s * (b.front_depth + 1.0f), b.z + c * (b.front_depth + 1.0f));
        return Vec3(b.x + c * a - s * bb, floor + h, b.z - s * a - c * bb);
    };
}
Spot at(float x, float z) { return places::ground_point(x, z); }
Spot bar_at(float a, float h, float b) { return in(bar, a, h, b); }
Spot shop_at(float a, float h, float b) { return in(shop, a, h, b); }

// Facing, action and wait keep their defaults, so route_markers turns the marker towards the
// following stop and gives it the wide radius of a spot that is walked past.
Stop past(Spot spot) { return Stop{.spot = std::move(spot)}; }
// The wait reaches the marker only together with a non-empty action, and the facing spot is worked
// out against the same ground as the stop itself.
Stop does(Spot spot, const char* action, float wait, Spot facing) {
    return Stop{.spot = std::move(spot), .facing = std::move(facing), .action = action, .wait = wait};
}

struct Character {
    const char* name;
    const char* class_name;
    std::vector<Stop> stops;
};

// The first stop is also where the character is placed, so each list needs at least one. Routes
// loop from the last stop to the first; a character that has to return the way it came, such as
// the Mechanic leaving the shop, lists the same spots again in reverse order, because nothing here
// finds a path between distant stops.
std::vector<Character> characters() {
    return {
        {"Townsfolk_MarketScavenger", "Scavenger",
         {past(at(138, 18)), does(at(141, 13.3f), "browse", 14, at(142.5f, 10.5f)), past(at(140, 19.5f)),
          does(at(143.4f, 25.6f), "browse", 12, at(145.5f, 28.3f)), past(at(146.8f, 24.8f)),
          does(at(147, 21), "browse", 15, at(149.8f, 22)), past(at(144, 19)), does(at(136, 19), "look", 6, at(120, 24)),
          past(at(126, 23)), does(at(116.5f, 22.5f), "look", 8, at(104, 18)), past(at(126, 23))}},
        {"Townsfolk_NorthScavenger", "Scavenger",
         {does(at(143.4f, 25.6f), "browse", 10, at(145.5f, 28.3f)), past(at(139.5f, 26.5f)), past(at(139, 31)),
          past(at(134, 36)), does(at(131, 44), "look", 8, at(122, 52)), does(at(125, 50), "look", 10, at(112, 62)),
          past(at(131, 44)), past(at(134, 36)), past(at(139, 31)), past(at(139.5f, 26.5f)),
          does(at(147, 21), "browse", 10, at(149.8f, 22)), past(at(144, 20))}},
        {"Townsfolk_Mechanic", "Mechanic",
         {does(at(139.5f, 13), "browse", 12, at(142.5f, 10.5f)), past(at(138, 18)), past(at(126, 22)),
          past(at(119, 26)), past(shop_at(-1, 0, -6.8f)), past(shop_at(-1, 0.2f, -4)), past(shop_at(-0.6f, 0.2f, -1)),
          does(shop_at(2.9f, 0.2f, -0.6f), "browse", 20, shop_at(4, 0.2f, -0.6f)), past(shop_at(-0.6f, 0.2f, -1)),
          past(shop_at(-1, 0.2f, -4)), past(shop_at(-1, 0, -6.8f)), past(at(119, 26)), past(at(126, 22)),
          past(at(138, 18))}},
        {"Townsfolk_Pilgrim", "Nomad",
         {past(at(146, 12)),     past(at(158, 4)),       past(at(150, -22)),      past(at(166, -38)),
          past(at(178, -50)),    past(at(196, -62)),     past(at(209, -51.8f)),   past(at(212.5f, -49.2f)),
          past(at(214, -46)),    past(at(215, -3)),      does(at(207, -3), "look", 45, at(150, 0)),
          past(at(215, -3)),     past(at(214, -46)),     past(at(212.5f, -49.2f)), past(at(209, -51.8f)),
          past(at(196, -62)),    past(at(178, -50)),     past(at(166, -38)),      past(at(150, -22)),
          past(at(158, 4)),      past(at(146, 12)),      does(at(138, 18), "look", 10, at(140, 28))}},
        {"Townsfolk_Barfly", "Drifter",
         {does(bar_at(4.55f, 0.2f, -0.6f), "sit", 90, bar_at(3, 0.2f, -1.6f)), past(bar_at(1.5f, 0.2f, -0.3f)),
          past(bar_at(1.5f, 0.2f, -4.5f)), does(bar_at(1.5f, 0, -7), "look", 12, at(140, 20)),
          past(bar_at(1.5f, 0.2f, -4.5f)), past(bar_at(1.5f, 0.2f, -0.3f))}},
        {"Townsfolk_RoofSitter", "Scavenger",
         {does(bar_at(-1.7f, 3.76f, 1.2f), "sit", 120, bar_at(-3, 3.6f, 1.5f)), past(bar_at(-0.8f, 3.6f, 1.1f)),
          past(bar_at(3, 3.6f, 1)), past(bar_at(5.2f, 3.6f, 1.5f)), past(bar_at(6.85f, 3.6f, 1.5f)),
          past(bar_at(6.85f, 0, -4.3f)), past(bar_at(6.85f, 0, -6.5f)),
          does(bar_at(3.5f, 0, -8.5f), "look", 15, at(140, 20)), past(bar_at(6.85f, 0, -6.5f)),
          past(bar_at(6.85f, 0, -4.3f)), past(bar_at(6.85f, 3.6f, 1.5f)), past(bar_at(5.2f, 3.6f, 1.5f)),
          past(bar_at(3, 3.6f, 1)), past(bar_at(-0.8f, 3.6f, 1.1f))}},
        {"Townsfolk_GateWarden", "Warden",
         {does(at(79.5f, 17), "guard", 50, at(60, 17)), past(at(75, 21)), past(at(66, 30)),
          does(at(62, 39), "guard", 50, at(62, 20)), past(at(66, 30)), past(at(75, 21))}},
        {"Townsfolk_SouthWarden", "Warden",
         {does(at(103, -86), "guard", 60, at(99.8f, -100)), past(at(109, -76)),
          does(at(112, -68), "guard", 20, at(114, -50)), past(at(109, -76))}},
    };
}

}  // namespace

// Puts out each character's markers first and then the character, which stands on its first
// marker. Without a ground the heights come out as if it lay at 0.
std::vector<MapObject> place_townsfolk(const ToolView& view, const Params&) {
    std::vector<MapObject> out;
    for (const Character& character : characters()) {
        const std::string_view name = character.name;
        // Drops the 10 characters of "Townsfolk_", so "Townsfolk_Barfly" gets the markers
        // "Spot_Barfly_1" to "Spot_Barfly_6". The names must differ between characters, or their
        // routes would share marker names.
        const std::string who(name.starts_with("Townsfolk_") ? name.substr(10) : name);
        const std::vector<MapObject> route = places::route_markers(view.ground, "Spot_" + who + "_", character.stops);
        out.insert(out.end(), route.begin(), route.end());
        MapObject person{.name = character.name, .class_name = character.class_name};
        // Copies position and yaw alike, so the character starts out already facing what its first
        // stop faces.
        person.transform = route.front().transform;
        // Only the first marker's name is stored; the rest of the route hangs together through
        // each marker's "next".
        person.driver_fields = {{"route", PropValue(route.front().name)}};
        out.push_back(std::move(person));
    }
    return out;
}

}  // namespace korvale::content
