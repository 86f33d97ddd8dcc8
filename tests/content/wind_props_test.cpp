// The wind turbine and the pumpjack: the head into the wind, the rotor's spin, the pumpjack's pace,
// its linkage and pose, their states and the class numbers out of range.

#include "character_fixture.h"

#include "code/values.h"
#include "content/Code/Modules/Pumpjack.h"
#include "content/Code/Modules/WindTurbine.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"
#include "skeleton/skeleton.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

namespace korvale {
namespace {

using content::Pumpjack;
using content::WindTurbine;
using net_state::NetReader;
using net_state::NetWriter;
using testing::Actor;
using testing::joint;

constexpr float pi = std::numbers::pi_v<float>;
constexpr float dt = 1.0f / 60.0f;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A tower whose root is laid over (a rest turn of 90 degrees about +X, its up axis along model -Z),
// so the head's turn must be brought into its parent's frame to stay about the model's up axis.
Skeleton mill_rig() {
    Skeleton s;
    s.joints = {joint("Tower", std::nullopt, Vec3(0.0f)), joint("Head", 0, Vec3(0.0f, 0.0f, -6.0f)),
                joint("Rotor", 1, Vec3(0.0f, 0.5f, 0.0f))};
    s.joints[0].rest.rotation = glm::angleAxis(pi / 2.0f, Vec3(1.0f, 0.0f, 0.0f));
    return s;
}

// A pumpjack in its side plane: the beam pivot at (0, 3), the crank centre at (-2, 1) with its pin
// 0.5 m ahead, the tail 2 m behind the pivot (on the beam), the horse head 2.5 m ahead. The moving
// parts hang off the base; the tail follows the beam.
Skeleton jack_rig(const char* tail_name = "Equalizer") {
    Skeleton s;
    s.joints = {joint("Base", std::nullopt, Vec3(0.0f)),       joint("Beam", 0, Vec3(0.0f, 3.0f, 0.0f)),
                joint("Crank", 0, Vec3(-2.0f, 1.0f, 0.0f)),    joint("Pitman", 0, Vec3(-1.5f, 1.0f, 0.0f)),
                joint("Equalizer", 1, Vec3(-2.0f, 0.0f, 0.0f)), joint("Bridle", 0, Vec3(2.5f, 2.5f, 0.0f))};
    s.joints[4].name = tail_name;
    return s;
}
namespace jack {
constexpr std::size_t beam = 1, crank = 2, pitman = 3, equalizer = 4, bridle = 5;
}

struct PropWorld : Actor {
    PropWorld() {
        host.meshes["Mill"] = std::make_shared<const Skeleton>(mill_rig());
        host.meshes["Jack"] = std::make_shared<const Skeleton>(jack_rig());
        host.meshes["NoTail"] = std::make_shared<const Skeleton>(jack_rig("Counterweight"));
    }
    WindTurbine& add_turbine(FieldValues fields = {}) {
        fields.insert({"head", PropValue("Mill")});
        return static_cast<WindTurbine&>(add("WindTurbine", fields));
    }
    Pumpjack& add_jack(FieldValues fields = {}) {
        fields.insert({"rig", PropValue("Jack")});
        return static_cast<Pumpjack&>(add("Pumpjack", fields));
    }
    // Every module ticks once in the given wind.
    void blow(float heading, float speed, float seconds) {
        SharedValues wind{.wind_heading = heading, .wind_speed = speed};
        const int n = static_cast<int>(std::lround(seconds / dt));
        for (int i = 0; i < n; ++i) {
            for (std::size_t m = 0; m < modules.size(); ++m) {
                TickContext ctx = context(m, dt);
                ctx.shared_values = &wind;
                modules[m].module->tick(ctx);
            }
        }
    }
};

std::vector<Mat4> posed_model(ModuleRuntime& module, const Skeleton& rig, float fraction) {
    Pose pose;
    module.pose(fraction, pose);
    EXPECT_EQ(pose.joints.size(), rig.joints.size());
    return Skeleton::model_matrices(rig.joints, pose);
}

void expect_near(Vec3 got, Vec3 want, float tolerance = 1e-4f) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

// Every cut of the state fails with "it ends too soon", and every number made infinite or NaN with "a
// number that isn't finite", each leaving the reader's state as it was; the whole one reads back to the
// same bytes.
template <class Module, class Snapshot>
void check_state_bytes(const Module& written, Module& reader, std::size_t size, Snapshot snapshot) {
    NetWriter w;
    written.write_state(w);
    const std::vector<std::uint8_t>& bytes = w.bytes();
    ASSERT_EQ(bytes.size(), size);
    const auto before = snapshot(reader);
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        NetReader r(std::span<const std::uint8_t>(bytes.data(), cut));
        EXPECT_EQ(reader.read_mover_state(r), Error{"it ends too soon"}) << cut;
        EXPECT_EQ(snapshot(reader), before) << cut;
    }
    // a peer's infinity or NaN in any number is refused
    for (std::size_t at = 0; at < bytes.size(); at += 4) {
        for (const float bad : {std::numeric_limits<float>::infinity(), nan}) {
            std::vector<std::uint8_t> hostile = bytes;
            const auto bits = std::bit_cast<std::uint32_t>(bad);
            for (std::size_t i = 0; i < 4; ++i) hostile[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
            NetReader r(hostile);
            EXPECT_EQ(reader.read_state(r), Error{"a number that isn't finite"}) << at;
            EXPECT_EQ(snapshot(reader), before) << at;
        }
    }
    NetReader r(bytes);
    ASSERT_TRUE(reader.read_state(r).ok());
    EXPECT_EQ(r.remaining(), 0u);
    NetWriter again;
    reader.write_mover_state(again);
    EXPECT_EQ(again.bytes(), bytes);
    EXPECT_FALSE(reader.moves_object());
    bits::BitWriter bits;
    EXPECT_FALSE(reader.write_bits(bits));
}

TEST(WindTurbine, HeadAndRotorInTheWind) {
    constexpr float rate = 25.0f * 0.017453292f;  // the default turn rate, rad/s
    struct Case {
        const char* name;
        float placement_yaw_degrees;
        float start_yaw;
        float start_spin_speed;
        float heading;
        float speed;
        float seconds;
        float want_yaw;
        float want_spin_speed;
    };
    // The default rotor: radius 2, tip speed ratio 2, cut-in 1.5 m/s, lag 3 s. Over 1 s at 1/60 s a
    // spin speed follows its goal by 1 - (1 - 1/180)^60.
    const float follow = 1.0f - std::pow(1.0f - dt / 3.0f, 60.0f);
    const Case cases[] = {
        {"still air holds the head and the rotor spins down", 0.0f, 1.0f, 4.0f, 2.0f, 0.1f, 1.0f, 1.0f,
         4.0f * (1.0f - follow)},
        {"a wind of exactly cut_in spins", 0.0f, 0.0f, 0.0f, pi, 1.5f, 1.0f, 0.0f, 1.5f * follow},
        {"just below cut_in the goal is still", 0.0f, 0.0f, 0.0f, pi, 1.49f, 1.0f, 0.0f, 0.0f},
        {"facing away it turns at turn_rate", 0.0f, 0.0f, 0.0f, -0.5f, 10.0f, 1.0f, rate, 10.0f * follow},
        {"the short way round, through pi", 0.0f, 2.8f, 0.0f, -2.8f - pi, 10.0f, 1.0f, 2.8f + rate - 2.0f * pi,
         10.0f * follow},
        {"the short way round, the other side", 0.0f, -2.8f, 0.0f, 2.8f - pi, 10.0f, 1.0f, -2.8f - rate + 2.0f * pi,
         10.0f * follow},
        {"it settles facing the wind, relative to its placement", 90.0f, 0.0f, 0.0f, 0.0f, 10.0f, 20.0f, pi / 2.0f,
         -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PropWorld w;
        w.placement.rotation = Vec3(c.placement_yaw_degrees, 0.0f, 0.0f);
        WindTurbine& t = w.add_turbine();
        t.state().head_yaw = c.start_yaw;
        t.state().spin_speed = c.start_spin_speed;
        w.blow(c.heading, c.speed, c.seconds);
        EXPECT_NEAR(t.state().head_yaw, c.want_yaw, 1e-3f);
        if (c.want_spin_speed >= 0.0f) {
            EXPECT_NEAR(t.state().spin_speed, c.want_spin_speed, 1e-3f);
        }
        EXPECT_GE(t.state().spin_angle, 0.0f);
        EXPECT_LT(t.state().spin_angle, 2.0f * pi);
    }
}

TEST(WindTurbine, PoseTurnsTheHeadAboutTheModelUpAndSpinsTheRotorWithIt) {
    PropWorld w;
    WindTurbine& t = w.add_turbine();
    const Skeleton rig = mill_rig();
    const std::vector<Mat4> rest = Skeleton::model_matrices(rig.joints, Skeleton::rest_pose(rig.joints));
    t.state() = {.head_yaw = 1.0f, .spin_angle = 0.3f, .previous_head_yaw = 0.6f, .previous_spin_angle = 6.2f};
    // half way: yaw 0.8; spin from 6.2 on the short way through 2pi to 0.3, half way 6.2 + 0.1416
    const float yaw = 0.8f, spin = 6.2f + 0.5f * (0.3f + 2.0f * pi - 6.2f);
    const std::vector<Mat4> posed = posed_model(t, rig, 0.5f);
    ASSERT_EQ(posed.size(), 3u);
    const Quat head_turn = glm::angleAxis(yaw, Vec3(0.0f, 1.0f, 0.0f));
    const Quat spin_turn = glm::angleAxis(spin, Vec3(0.0f, 0.0f, -1.0f));
    auto rotation = [](const Mat4& m) { return glm::normalize(glm::quat_cast(glm::mat3(m))); };
    EXPECT_NEAR(std::fabs(glm::dot(rotation(posed[1]), head_turn * rotation(rest[1]))), 1.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(glm::dot(rotation(posed[2]), head_turn * spin_turn * rotation(rest[2]))), 1.0f, 1e-5f);
    expect_near(Vec3(posed[1][3]), Vec3(rest[1][3]));  // it turns in place on the tower
}

TEST(WindTurbine, NumbersOutOfRangeAndNoHead) {
    PropWorld w;
    WindTurbine& tiny = w.add_turbine({{"radius", PropValue(0.0f)}, {"spin_lag", PropValue(0.0f)}});
    WindTurbine& nan_fields = w.add_turbine({{"radius", PropValue(nan)}, {"turn_rate", PropValue(nan)}});
    WindTurbine& headless = static_cast<WindTurbine&>(w.add("WindTurbine", {}));
    w.blow(-0.5f, 10.0f, 1.0f);
    // radius 0.1 and a lag of 0.05 s: the rotor reaches 2 x 10 / 0.1 within the second
    EXPECT_NEAR(tiny.state().spin_speed, 200.0f, 1e-2f);
    EXPECT_TRUE(std::isfinite(tiny.state().spin_angle));
    EXPECT_NEAR(nan_fields.state().head_yaw, 25.0f * 0.017453292f, 1e-3f);  // the default rate
    EXPECT_NEAR(nan_fields.state().spin_speed, 10.0f * (1.0f - std::pow(1.0f - dt / 3.0f, 60.0f)), 1e-3f);
    Pose pose;
    headless.pose(0.5f, pose);
    EXPECT_TRUE(pose.joints.empty());
}

TEST(WindTurbine, StateIsTwentyBytes) {
    PropWorld w;
    WindTurbine& a = w.add_turbine();
    WindTurbine& b = w.add_turbine();
    w.blow(1.0f, 8.0f, 0.5f);
    check_state_bytes(a, b, 20, [](const WindTurbine& t) { return t.state(); });
    EXPECT_EQ(b.state(), a.state());
}

// The largest finite numbers from a peer, far apart: the poses stay finite.
TEST(WindProps, APeersHugeAnglesPoseFinite) {
    constexpr float huge = std::numeric_limits<float>::max();
    PropWorld w;
    WindTurbine& t = w.add_turbine();
    Pumpjack& p = w.add_jack();
    NetWriter turbine_state, jack_state;
    turbine_state.write_f32x5({huge, -huge, huge, -huge, huge});
    jack_state.write_f32x2({huge, -huge});
    NetReader tr(turbine_state.bytes()), pr(jack_state.bytes());
    ASSERT_TRUE(t.read_state(tr).ok());
    ASSERT_TRUE(p.read_state(pr).ok());
    EXPECT_LE(std::fabs(t.state().head_yaw), pi);
    EXPECT_GE(t.state().spin_angle, 0.0f);
    EXPECT_LT(t.state().spin_angle, 2.0f * pi);
    // a spin a hair below 0 would wrap to 2pi itself by rounding; it reads as 0 and keeps its bytes
    NetWriter hair;
    hair.write_f32x5({0.0f, -1e-9f, 0.0f, 0.0f, -1e-9f});
    NetReader hr(hair.bytes());
    WindTurbine& other = w.add_turbine();
    ASSERT_TRUE(other.read_state(hr).ok());
    EXPECT_EQ(other.state().spin_angle, 0.0f);
    NetWriter once, twice;
    other.write_state(once);
    NetReader again(once.bytes());
    ASSERT_TRUE(t.read_state(again).ok());
    t.write_state(twice);
    EXPECT_EQ(twice.bytes(), once.bytes());
    NetReader huge_again(turbine_state.bytes());
    ASSERT_TRUE(t.read_state(huge_again).ok());
    for (ModuleRuntime* m : {static_cast<ModuleRuntime*>(&t), static_cast<ModuleRuntime*>(&p)}) {
        Pose pose;
        m->pose(0.5f, pose);
        ASSERT_FALSE(pose.joints.empty());
        for (const JointPose& j : pose.joints) {
            EXPECT_TRUE(std::isfinite(j.rotation.x) && std::isfinite(j.rotation.w) && std::isfinite(j.translation.y));
        }
    }
}

TEST(Pumpjack, PaceFromWhereItStands) {
    struct Case {
        const char* name;
        Vec3 a, b;
        bool in_step;
    };
    const Case cases[] = {
        {"positions that round alike", Vec3(10.2f, 0.0f, -4.4f), Vec3(9.6f, 3.0f, -3.6f), true},
        {"a metre apart in x", Vec3(10.0f, 0.0f, -4.0f), Vec3(11.0f, 0.0f, -4.0f), false},
        {"a metre apart in z", Vec3(10.0f, 0.0f, -4.0f), Vec3(10.0f, 0.0f, -5.0f), false},
        {"far out of the 32-bit range and NaN", Vec3(3e12f, 0.0f, nan), Vec3(2147483647.0f, 0.0f, 0.0f), true},
    };
    const float nominal = 8.0f / 60.0f * 2.0f * pi;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PropWorld w;
        w.placement.location = c.a;
        Pumpjack& a = w.add_jack();
        w.placement.location = c.b;
        Pumpjack& b = w.add_jack();
        for (const Pumpjack* p : {&a, &b}) {
            EXPECT_GE(p->crank_speed(), nominal * (1.0f - 0.12f) - 1e-5f);
            EXPECT_LE(p->crank_speed(), nominal * (1.0f + 0.12f) + 1e-5f);
        }
        w.blow(0.0f, 0.0f, 2.0f);
        if (c.in_step) {
            EXPECT_EQ(a.crank_speed(), b.crank_speed());
            EXPECT_EQ(a.crank_angle(), b.crank_angle());
        } else {
            EXPECT_NE(a.crank_speed(), b.crank_speed());
            EXPECT_NE(a.previous_crank_angle(), b.previous_crank_angle());
        }
    }
}

TEST(Pumpjack, StandsStillAtZeroStrokesAndKeepsItsNumbersInRange) {
    PropWorld w;
    Pumpjack& still = w.add_jack({{"strokes_per_minute", PropValue(0.0f)}});
    Pumpjack& fast = w.add_jack({{"strokes_per_minute", PropValue(400.0f)}, {"variation", PropValue(nan)}});
    const float start = still.crank_angle();
    w.blow(0.0f, 0.0f, 1.0f);
    EXPECT_EQ(still.crank_angle(), start);
    EXPECT_EQ(still.previous_crank_angle(), start);
    // 30 strokes a minute at most, the variation its default 0.12
    EXPECT_GE(fast.crank_speed(), 0.88f * pi - 1e-5f);
    EXPECT_LE(fast.crank_speed(), 1.12f * pi + 1e-5f);
}

TEST(Pumpjack, TheLinkageClosesThroughTheStroke) {
    PropWorld w;
    Pumpjack& p = w.add_jack();
    const Skeleton rig = jack_rig();
    ASSERT_TRUE(p.complete());
    const content::PumpjackLinkage& k = p.linkage();
    EXPECT_NEAR(k.crank_radius, 0.5f, 1e-6f);
    EXPECT_NEAR(k.pitman_length, std::sqrt(0.25f + 4.0f), 1e-6f);
    EXPECT_NEAR(k.head_reach, 2.5f, 1e-6f);
    const std::vector<Mat4> rest = Skeleton::model_matrices(rig.joints, Skeleton::rest_pose(rig.joints));
    const float theta0 = k.rest_pin_angle;
    for (const float phi : {theta0, theta0 + 1.0f, theta0 + 2.5f, theta0 + 4.0f, theta0 + 2.0f * pi + 5.5f}) {
        SCOPED_TRACE(phi);
        NetWriter state;
        state.write_f32x2({phi, phi});
        NetReader r(state.bytes());
        ASSERT_TRUE(p.read_state(r).ok());
        const std::vector<Mat4> posed = posed_model(p, rig, 0.5f);
        ASSERT_EQ(posed.size(), rig.joints.size());
        const Vec2 pin = k.crank + 0.5f * Vec2(std::cos(phi), std::sin(phi));
        const float beta = k.beam_angle(pin);
        // the pitman, of its rest length, reaches from the pin to the beam's tail
        EXPECT_NEAR(glm::length(k.tail_at(beta) - pin), k.pitman_length, 1e-4f);
        expect_near(Vec3(posed[jack::pitman][3]), Vec3(pin, 0.0f));
        expect_near(Vec3(posed[jack::equalizer][3]), Vec3(k.tail_at(beta), 0.0f));
        expect_near(Vec3(posed[jack::crank][3]), Vec3(rest[jack::crank][3]));
        expect_near(Vec3(posed[jack::beam][3]), Vec3(rest[jack::beam][3]));
        // the bridle rides straight up and down with the horse head
        expect_near(Vec3(posed[jack::bridle][3]), Vec3(rest[jack::bridle][3]) + Vec3(0.0f, beta * 2.5f, 0.0f));
        if (phi == theta0) {
            EXPECT_NEAR(beta, 0.0f, 1e-5f);
            for (std::size_t j = 0; j < rest.size(); ++j) {
                for (int c = 0; c < 4; ++c) expect_near(Vec3(posed[j][c]), Vec3(rest[j][c]));
            }
        }
    }
}

TEST(Pumpjack, IncompleteRigsRestAndStateIsEightBytes) {
    PropWorld w;
    Pumpjack& no_tail = static_cast<Pumpjack&>(w.add("Pumpjack", {{"rig", PropValue("NoTail")}}));
    Pumpjack& none = static_cast<Pumpjack&>(w.add("Pumpjack", {}));
    w.blow(0.0f, 0.0f, 1.0f);
    EXPECT_FALSE(no_tail.complete());
    Pose pose;
    no_tail.pose(0.3f, pose);
    const Skeleton rig = jack_rig("Counterweight");
    EXPECT_EQ(pose.joints, Skeleton::rest_pose(rig.joints).joints);
    Pose nothing;
    none.pose(0.3f, nothing);
    EXPECT_TRUE(nothing.joints.empty());

    Pumpjack& a = w.add_jack();
    Pumpjack& b = w.add_jack();
    w.blow(0.0f, 0.0f, 0.5f);
    check_state_bytes(a, b, 8, [](const Pumpjack& p) { return std::pair(p.crank_angle(), p.previous_crank_angle()); });
}

}  // namespace
}  // namespace korvale
