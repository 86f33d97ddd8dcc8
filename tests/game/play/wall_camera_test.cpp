// The play camera in the bundled Dunes map: a walker backed against the town wall keeps the eye out of
// its own head and on its own side of the wall.

#include "../world/dunes_fixture.h"
#include "game/play/play_camera.h"

#include <glm/geometric.hpp>

#include <cmath>

namespace korvale {
namespace {

TEST(WallCamera, AWalkerBackedAgainstTheTownWallKeepsTheEyeOutOfItsHead) {
    dunes_world::Dunes d;
    const Solid* wall = nullptr;
    for (const WorldObject& o : d.world.objects) {
        if (o.class_name == "KasbahWall" && o.collider && o.collider->shape == SolidShape::box) {
            wall = &*o.collider;
            break;
        }
    }
    ASSERT_NE(wall, nullptr) << "no stretch of the town wall";
    // The wall's thin axis gives the face the walker stands against.
    const Vec3 h = wall->half_extents;
    const Vec3 thin = h.x <= h.z ? Vec3(h.x, 0.0f, 0.0f) : Vec3(0.0f, 0.0f, h.z);
    const Vec3 middle(wall->to_world * glm::vec4(wall->centre, 1.0f));
    const Vec3 face(wall->to_world * glm::vec4(wall->centre + thin, 1.0f));
    const Vec3 out = glm::normalize(Vec3(face.x - middle.x, 0.0f, face.z - middle.z));
    const float yaw = std::atan2(out.x, out.z);  // facing away from the wall

    Actor& player = *d.world.actors.get(d.world.players.at(0).actor);
    const Vec3 spot = face + out * 0.4f;
    for (const ActorModule& m : player.modules) m.module->place_at(Vec3(spot.x, middle.y + 2.0f, spot.z), yaw);
    d.run(0.5f);

    PlayCamera cam;
    for (int frame = 0; frame < 120; ++frame) {
        d.world.step_actors(1.0f / 60.0f);
        cam.follow(d.world, 1.0f / 60.0f, 0.0f, 0.0f, Input{}, false);
    }
    const Vec3 feet = d.world.actor_motion(player).position;
    ASSERT_GT(glm::dot(feet - face, out), 0.3f) << "the walker stands in front of the wall";
    const Vec3 head = feet + Vec3(0.0f, 1.67f, 0.0f);
    EXPECT_GE(glm::distance(cam.eye, head), 0.45f)
        << "eye at " << cam.eye.x - feet.x << ", " << cam.eye.y - feet.y << ", " << cam.eye.z - feet.z
        << " from the feet";
    EXPECT_GT(glm::dot(cam.eye - face, out), 0.0f) << "the eye stays on the walker's side of the wall";
}

}  // namespace
}  // namespace korvale
