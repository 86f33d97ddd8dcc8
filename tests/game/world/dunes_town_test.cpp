// The bundled Dunes town as a player walks it: its streets open along their middles at walking height,
// under the gates, arches and sabats that span them.

#include "dunes_fixture.h"

#include "content/Code/Tools/BuildSettlement.h"
#include "grid/ground.h"
#include "grid/solid_set.h"

#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace korvale {
namespace {

using dunes_world::Dunes;

// Where a street's middle is known to be crowded, in metres along it.
struct Crowded {
    std::size_t street;
    float from, to;
};
// Streets 0 and 2 meet at the market: the sabat 0.94 along street 0 stands with its north room on
// street 2's last metres, so a walker there steps round the room's corner.
constexpr Crowded crowded[] = {{2, 122.0f, 128.0f}};

bool is_crowded(std::size_t street, float at) {
    for (const Crowded& c : crowded) {
        if (c.street == street && at >= c.from && at <= c.to) return true;
    }
    return false;
}

// Each street's middle line in 0.5 m steps, at knee and at head height: nothing of the town's solids
// (a house, a stall, a pole, a beam under a sabat, a gate's pier) stands across it.
TEST(DunesTown, EveryStreetIsOpenAlongItsMiddle) {
    Dunes d;
    const grid::SolidSet all = grid::SolidSet::all(*d.world.ground, d.world.solids, &d.world.solid_grid);
    std::vector<std::string> blocked;
    for (std::size_t s = 0; s < content::town::street_count; ++s) {
        const std::span<const Vec2> line = content::town::street(s);
        float length = 0.0f;
        for (std::size_t i = 1; i < line.size(); ++i) length += glm::length(line[i] - line[i - 1]);
        for (float at = 0.0f; at + 0.5f <= length; at += 0.5f) {
            if (is_crowded(s, at)) continue;
            const Vec2 a = content::SettlementBuild::along(line, at).point;
            const Vec2 b = content::SettlementBuild::along(line, at + 0.5f).point;
            const float terrain = world::ground_height(*d.world.ground, a.x, a.y);
            const grid::SolidSet here = all.near(Vec3(a.x, terrain, a.y), 2.0f);
            const float ground = here.ground_below(Vec3(a.x, terrain, a.y), 0.5f).height;
            for (const float up : {0.6f, 1.6f}) {
                const Vec3 from(a.x, ground + up, a.y);
                if (here.raycast(from, glm::normalize(Vec3(b.x - a.x, 0.0f, b.y - a.y)), 0.5f).hit) {
                    blocked.push_back(
                        fmt::format("street {} at {:.1f} m ({:.1f}, {:.1f}), {} m up", s, at, a.x, a.y, up));
                    break;
                }
            }
        }
    }
    for (const std::string& place : blocked) ADD_FAILURE() << "blocked: " << place;
}

}  // namespace
}  // namespace korvale
