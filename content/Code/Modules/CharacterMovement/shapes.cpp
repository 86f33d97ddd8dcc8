// Where the character is between ticks, how it moves, its shapes for bumping, shots and aiming, and
// the small queries.

#include "content/Code/Modules/CharacterMovement.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include <cmath>

namespace korvale::content {
namespace {

using character::by_stance;

// Answers where the character is between two ticks and what shapes stand for it. On foot the place
// comes from the previous and current position and yaw; while riding it comes from the two seat
// matrices that ride keeps. motion builds on transform, and the shape queries read the mode, the
// stance and, in a seat, the rider spheres.
Mat4 world_matrix(Vec3 position, float yaw) {
    return glm::rotate(glm::translate(Mat4(1.0f), position), yaw, Vec3(0.0f, 1.0f, 0.0f));
}

struct Split {
    Vec3 scale{1.0f};
    Quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    Vec3 translation{0.0f};
};

// Takes a matrix without shear or mirroring. A column of zero length is left undivided, which
// avoids dividing by zero.
Split split(const Mat4& m) {
    Split s;
    glm::mat3 r(m);
    for (int c = 0; c < 3; ++c) {
        s.scale[c] = glm::length(r[c]);
        if (s.scale[c] > 0.0f) r[c] /= s.scale[c];
    }
    s.rotation = glm::normalize(glm::quat_cast(r));
    s.translation = Vec3(m[3]);
    return s;
}

}  // namespace

std::optional<Mat4> CharacterMovement::transform(float alpha) const {
    if (!d_.riding) {
        const Vec3 p = glm::mix(d_.prev_position, d_.position, alpha);
        const float yaw = d_.prev_yaw + (d_.yaw - d_.prev_yaw) * alpha;
        return world_matrix(p, yaw);
    }
    // The parts are blended apart because mixing two rotated matrices directly would shrink their
    // axes halfway.
    const Split a = split(d_.seat_prev);
    const Split b = split(d_.seat_now);
    const Quat rotation = glm::slerp(a.rotation, b.rotation, alpha);
    Mat4 m = glm::translate(Mat4(1.0f), glm::mix(a.translation, b.translation, alpha)) * glm::mat4_cast(rotation);
    return glm::scale(m, glm::mix(a.scale, b.scale, alpha));
}

std::optional<MotionSample> CharacterMovement::motion(float alpha) const {
    // Dereferenced unchecked, so transform has to keep returning a value in both of its branches.
    const Mat4 at = *transform(alpha);
    MotionSample sample;
    if (!d_.riding) {
        sample.position = Vec3(at[3]);
        sample.heading = Vec3(std::sin(d_.yaw), 0.0f, std::cos(d_.yaw));
        sample.speed = d_.forward_speed;
        return sample;
    }
    // root_point is a world point for seat_now. It goes back into seat space and out again through
    // the blended seat, so it moves smoothly with the vehicle.
    const Vec3 root(at * glm::inverse(d_.seat_now) * glm::vec4(d_.root_point, 1.0f));
    sample.position = root - Vec3(0.0f, 0.9f, 0.0f);
    const Vec3 f(d_.seat_now * glm::vec4(0.0f, 0.0f, 1.0f, 0.0f));
    const float len = std::sqrt(f.x * f.x + f.z * f.z);
    // A seat whose forward axis points straight up has no flat direction, so +z stands in.
    sample.heading = len > 0.0f ? Vec3(f.x / len, 0.0f, f.z / len) : Vec3(0.0f, 0.0f, 1.0f);
    sample.speed = 0.0f;
    return sample;
}

void CharacterMovement::body_shape(std::vector<Solid>& shapes) const {
    if (d_.mode == CharacterMode::dead) return;
    const float h = by_stance(d_.stance, 0.9f, 0.62f, 0.42f);
    shapes.push_back(Solid::new_sphere(d_.position + Vec3(0.0f, h, 0.0f), tuning_.radius));
}

// True does not mean that shapes were added: a dead character, or a rider without spheres, adds
// none.
bool CharacterMovement::hit_shapes(std::vector<Solid>& shapes) const {
    if (d_.mode == CharacterMode::dead) return true;
    if (d_.riding) {
        for (const Sphere& s : d_.rider_spheres) shapes.push_back(Solid::new_sphere(s.centre, s.radius));
        return true;
    }
    const float c = by_stance(d_.stance, 1.82f, 1.3f, 0.85f);
    const float d = by_stance(d_.stance, 0.26f, 0.3f, 0.6f);
    // With c at 1.82 the box reaches from 0.05 to 1.55 and the head sphere from 1.52 to 1.82, so
    // they overlap by 0.03 and the top is exactly c.
    const Result<Solid> box = Solid::new_box(world_matrix(d_.position, d_.yaw), Vec3(0.0f, (c - 0.22f) / 2.0f, 0.0f),
                                             Vec3(0.26f, (c - 0.32f) / 2.0f, d));
    if (box) shapes.push_back(*box);
    shapes.push_back(Solid::new_sphere(d_.position + Vec3(0.0f, c - 0.15f, 0.0f), 0.15f));
    return true;
}

std::optional<TargetShape> CharacterMovement::target_shape(float alpha) const {
    if (d_.mode == CharacterMode::dead || d_.riding) return std::nullopt;
    const float a = by_stance(d_.stance, 1.0f, 0.68f, 0.45f);
    const float b = by_stance(d_.stance, 0.9f, 0.62f, 0.42f);
    // With the first value of each triple the box reaches from 0.1 to 1.9 above the feet.
    return TargetShape{.centre = glm::mix(d_.prev_position, d_.position, alpha) + Vec3(0.0f, a, 0.0f),
                       .half_extents = Vec3(tuning_.radius, b, tuning_.radius)};
}

// A fixed box around the origin at the feet, the same for every stance and mode.
std::optional<Aabb> CharacterMovement::bounds() const {
    return Aabb{.minimum = Vec3(-0.5f, 0.0f, -0.35f), .maximum = Vec3(0.5f, 1.8f, 0.35f)};
}

float CharacterMovement::top_speed() const {
    if ((d_.mode == CharacterMode::on_foot || d_.mode == CharacterMode::leaping) && !d_.sliding) return tuning_.run_speed;
    return 0.0f;
}

}  // namespace korvale::content
