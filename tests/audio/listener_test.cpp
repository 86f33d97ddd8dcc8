// The listener the frame places at the camera each frame.
#include "audio/audio.h"

#include <gtest/gtest.h>

namespace korvale::audio {
namespace {

TEST(ListenerFromCamera, StandsAtTheEyeFacingRight) {
    struct Case {
        const char* name;
        glm::vec3 eye, look_at, right;
    };
    // Right is the view direction crossed with +y: -z gives +x, and +x gives +z. Looking straight
    // up or down makes that product zero, and a target at the eye has no direction, so in those
    // rows right falls back to +x instead of becoming NaN when normalised.
    const Case cases[] = {
        {"looking down -z", {1, 2, 3}, {1, 2, -7}, {1, 0, 0}},
        {"looking down +x", {0, 0, 0}, {5, 0, 0}, {0, 0, 1}},
        {"looking down and along -z", {0, 10, 0}, {0, 0, -10}, {1, 0, 0}},
        {"a long look", {0, 0, 0}, {-1e6f, 0, 0}, {0, 0, -1}},
        {"straight up", {4, 0, 4}, {4, 9, 4}, {1, 0, 0}},
        {"straight down", {4, 9, 4}, {4, 0, 4}, {1, 0, 0}},
        {"at the eye itself", {4, 9, 4}, {4, 9, 4}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Listener l = listener_from_camera(c.eye, c.look_at);
        // The eye is passed through unchanged, so it is compared exactly.
        EXPECT_EQ(l.position, c.eye);
        EXPECT_NEAR(l.right.x, c.right.x, 1e-6f);
        EXPECT_NEAR(l.right.y, c.right.y, 1e-6f);
        EXPECT_NEAR(l.right.z, c.right.z, 1e-6f);
    }
}

}  // namespace
}  // namespace korvale::audio
