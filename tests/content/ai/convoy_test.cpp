// The Convoy behaviour on the real road with scripted actors: the leader's yards and alarm, escorts
// at their gaps, traffic, the stuck manoeuvre, fetching and the catch-up; the escort swing; raiders.

#include "combat_fixture.h"

#include "code/values.h"
#include "content/Code/AI/Convoy.h"

#include <glm/geometric.hpp>

#include <cmath>

namespace korvale::ai_test {
namespace {

using content::ConvoyRoute;
using content::ConvoyState;
using content::RoadPoint;
namespace convoy = content::convoy;

// A registered AI behaviour with its fields: the registered defaults, `set` over them.
struct Behaviour {
    std::unique_ptr<AiBehaviour> ai;
    FieldValues fields;

    // An unknown name is reported with EXPECT, as the ASSERT macros return from the function and
    // can't be used in a constructor. The early return then avoids reading the missing entry.
    explicit Behaviour(std::string_view name, FieldValues set = {}) {
        const AiBehaviourEntry* entry = code::find_ai_behaviour(name);
        EXPECT_NE(entry, nullptr) << name;
        if (entry == nullptr) return;
        ai = entry->entry();
        // The defaults go in first so that the test's own values replace them; the other way round
        // every override would be lost.
        for (const ParamSpec& spec : entry->params)
            fields.insert_or_assign(std::string(spec.name), spec.default_value);
        for (auto& [key, value] : set) fields.insert_or_assign(key, value);
    }
    Controls drive(Scene& scene) { return ai->drive(scene.pose, scene.ctx, ClassFields(fields)); }
};

// A plain vehicle: throttle accelerates at 4 m/s², brake (or throttle against the motion) stops at
// 8 m/s², steer turns at up to 0.09 rad/s per m/s (positive right).
void move_vehicle(MotionSample& pose, const Controls& c, float dt) {
    // Negative throttle counts as braking only above 0.5 m/s forwards. Below that it falls through
    // to the other branch and drives the vehicle backwards.
    const float braking = std::max(c.brake, pose.speed > 0.5f ? -c.throttle : 0.0f);
    if (braking > 0.0f) {
        const float slowed = std::abs(pose.speed) - 8.0f * braking * dt;
        // Braking ends at zero instead of pushing the vehicle the other way, and copysign keeps
        // the direction when it was reversing. At full brake a tick takes off 8 / 60, about 0.13
        // m/s.
        pose.speed = slowed > 0.0f ? std::copysign(slowed, pose.speed) : 0.0f;
    } else {
        pose.speed += c.throttle * 4.0f * dt;
    }
    float yaw = std::atan2(pose.heading.x, pose.heading.z);
    // Yaw is measured from z towards x, so a right turn lowers it. The turn scales with the signed
    // speed: a standing vehicle doesn't turn, and a reversing one swings the opposite way.
    yaw -= c.steer * 0.09f * pose.speed * dt;
    pose.heading = Vec3(std::sin(yaw), 0.0f, std::cos(yaw));
    pose.position += pose.heading * pose.speed * dt;
}

// Turns a distance along the road into a pose facing the way of travel there, at height 0.
MotionSample on_road(const ConvoyRoute& road, float s, float speed = 0.0f) {
    const RoadPoint p = road.point_at(s);
    const float h = road.heading_at(s);
    return {
        .position = Vec3(p.x, 0.0f, p.z), .heading = Vec3(std::sin(h), 0.0f, std::cos(h)), .speed = speed};
}

// One drive of the scene's own vehicle and its move.
Controls step(Behaviour& b, Scene& scene, SharedValues* shared = nullptr) {
    // The behaviour gets the pose both directly and through the context, so the two are made equal
    // before each drive. The vehicle and the clock move on only afterwards, which lets the
    // controls answer to the state they were computed from.
    scene.ctx.self.motion = scene.pose;
    scene.ctx.shared_values = shared;
    const Controls c = b.drive(scene);
    move_vehicle(scene.pose, c, scene.ctx.dt);
    scene.ctx.clock += scene.ctx.dt;
    return c;
}

class ConvoyDrive : public testing::Test {
protected:
    const ConvoyRoute road = ConvoyRoute::build(2.5f);
    // The heading is needed because the two carriageways run side by side. The nearest point alone
    // could lie on the opposite one, far away when measured along the road.
    float along(const MotionSample& pose) const {
        return road.project_facing(pose.position.x, pose.position.z, pose.heading.x, pose.heading.z);
    }
};

// Scenes start with a rifle, and a Convoy actor that holds a weapon defends itself on foot.
// Vehicles have to be emptied of it to drive.
Scene unarmed(std::string name) {
    Scene scene(std::move(name));
    scene.ctx.wielding.reset();
    return scene;
}

TEST_F(ConvoyDrive, LeaderStandsInTheYardThenDrivesToTheOther) {
    Behaviour leader("Convoy", {{"wait", PropValue(40.0f)}});
    Scene scene = unarmed("Convoy_Tanker");
    // Starts 120 m short of the west yard at 8 m/s, so the approach, the braking and the stop all
    // belong to the test.
    scene.at(on_road(road, road.yards[0] - 120.0f, 8.0f).position,
             on_road(road, road.yards[0] - 120.0f).heading, 8.0f);
    int ticks = 0;
    // The status stays empty while driving and fills once the wait begins. The cap of 60 s keeps a
    // leader that never arrives from hanging the test.
    while (leader.ai->status().empty() && ticks < 60 * 60) {
        step(leader, scene);
        ++ticks;
    }
    ASSERT_EQ(leader.ai->status(), "waiting 40 s");
    EXPECT_TRUE(leader.ai->may_sleep());
    const RoadPoint yard = road.point_at(road.yards[0]);
    EXPECT_LT(std::hypot(scene.pose.position.x - yard.x, scene.pose.position.z - yard.z), 2.5f);
    EXPECT_LT(std::abs(scene.pose.speed), 0.5f);
    // After 2.8 s of the 40 s wait 37.2 s are left, shown as 37.
    for (int i = 0; i < 2.8f * 60.0f; ++i) step(leader, scene);
    EXPECT_EQ(leader.ai->status(), "waiting 37 s");
    // This brings the total to 40.8 s, just past the wait, so the leader must have set off again.
    for (int i = 0; i < 38 * 60; ++i) step(leader, scene);
    EXPECT_EQ(leader.ai->status(), "");
    for (int i = 0; i < 20 * 60; ++i) step(leader, scene);
    // On its way back east along the return carriageway.
    const float s = along(scene.pose);
    // Measured forwards from the west yard, it has left the yard well behind but not yet reached
    // the east one.
    EXPECT_GT(road.fold(s - road.yards[0]), 60.0f);
    EXPECT_LT(road.fold(s - road.yards[0]), road.fold(road.yards[1] - road.yards[0]));
    EXPECT_GT(scene.pose.speed, 5.0f);
}

TEST_F(ConvoyDrive, EscortsHoldTheirGapsAlongTheRoad) {
    // A positive gap is a place ahead of the leader, a negative one a place behind it.
    for (const float gap : {28.0f, -28.0f}) {
        SCOPED_TRACE(gap);
        Behaviour escort("Convoy", {{"leader", PropValue("Convoy_Tanker")}, {"gap", PropValue(gap)}});
        Scene scene = unarmed("Convoy_Lead");
        float lead_s = road.yards[1] + 40.0f;
        // The position is a placeholder; the loop puts the leader on the road before the first
        // drive.
        scene.add("Convoy_Tanker", Vec3(0.0f));
        // Starts at half the gap, 14 m from the leader, so the escort has to work its way to 28 m
        // rather than merely keep it.
        scene.at(on_road(road, lead_s + gap * 0.5f).position, on_road(road, lead_s).heading);
        for (int i = 0; i < 40 * 60; ++i) {
            lead_s += 8.0f * scene.ctx.dt;
            scene.ctx.others[0].motion = on_road(road, lead_s, 8.0f);
            step(escort, scene);
        }
        // wrap gives the signed difference the short way round the loop, so the check holds even
        // where the road's start and end meet.
        EXPECT_NEAR(road.wrap(along(scene.pose) - lead_s), gap, 4.0f);
        EXPECT_NEAR(scene.pose.speed, 8.0f, 2.0f);
        EXPECT_EQ(*escort.ai->leader(ClassFields(escort.fields)), "Convoy_Tanker");
    }
}

TEST_F(ConvoyDrive, MembersStopShortOfAPlayerInTheLane) {
    struct Case {
        const char* name;
        float ahead;
        bool stops;
    };
    const Case cases[] = {{"20 m ahead", 20.0f, true}, {"riding on it", 2.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Behaviour leader("Convoy");
        Scene scene = unarmed("Convoy_Tanker");
        const float s = road.yards[1] + 100.0f;
        scene.pose = on_road(road, s);
        const MotionSample player = on_road(road, s + c.ahead);
        // The player is known here only through nearest_player; no actor is added for it.
        scene.ctx.nearest_player = player.position;
        float moved = 0.0f;
        // 5 s: before standing blocked for 6 s sends it round.
        for (int i = 0; i < 5 * 60; ++i) {
            // The point is carried along 2 m ahead of the vehicle's centre, as for someone riding
            // on it. Left in place it would soon be behind and prove nothing.
            if (!c.stops) scene.ctx.nearest_player = scene.pose.position + scene.pose.heading * 2.0f;
            step(leader, scene);
            moved = road.wrap(along(scene.pose) - s);
        }
        if (c.stops) {
            // From a standing start it creeps up to where it looks ahead, 6 m at a standstill.
            EXPECT_GT(c.ahead - moved, 5.5f);
            EXPECT_LT(c.ahead - moved, 9.5f);
            EXPECT_LT(scene.pose.speed, 0.5f);
        } else {
            EXPECT_GT(moved, 25.0f);
        }
    }
}

TEST_F(ConvoyDrive, ItsOwnCrewAboardIsNoTraffic) {
    Behaviour leader("Convoy");
    Scene scene = unarmed("Convoy_Tanker");
    scene.pose = on_road(road, road.yards[1] + 100.0f);
    // The driver's name is the vehicle's own name with a suffix. At 1.2 m ahead and the same
    // heading it would otherwise look like someone standing right in the way.
    scene.add("Convoy_Tanker_Driver", scene.pose.position + scene.pose.heading * 1.2f, scene.pose.heading);
    float speed = 0.0f;
    for (int i = 0; i < 8 * 60; ++i) {
        step(leader, scene);
        // Moved after each step so that the driver stays at its place aboard while the tanker
        // speeds up.
        scene.ctx.others[0].motion = scene.pose;
        scene.ctx.others[0].motion.position += scene.pose.heading * 1.2f;
        speed = scene.pose.speed;
    }
    EXPECT_GT(speed, 8.0f);
}

TEST_F(ConvoyDrive, StallingTrafficIsDodgedAfterSixSeconds) {
    Behaviour leader("Convoy");
    Scene scene = unarmed("Convoy_Tanker");
    const float s = road.yards[1] + 100.0f;
    scene.pose = on_road(road, s);
    // A stalled car in the lane 5.5 m on, a little to the left; the tanker stands behind it.
    const MotionSample car = on_road(road, s + 5.5f);
    scene.add("Car", car.position - math::pose_side(car) * 0.8f, car.heading, 0.0f);
    Controls c;
    // 350 ticks are about 5.8 s, just short of the six seconds.
    for (int i = 0; i < 6 * 60 - 10; ++i) {
        // drive is called without step, so the tanker stays put and the scene clock doesn't run.
        // The time spent blocked must therefore build up from dt.
        scene.ctx.self.motion = scene.pose;
        c = leader.drive(scene);
    }
    EXPECT_LT(std::abs(c.steer), 0.5f);
    EXPECT_EQ(c.brake, 1.0f);
    // With these 20 ticks the total is about 6.2 s, past the limit.
    for (int i = 0; i < 20; ++i) c = leader.drive(scene);
    EXPECT_GT(c.steer, 0.6f);  // the car is to its left: it steers right round it
    EXPECT_GT(c.throttle, 0.0f);
}

TEST_F(ConvoyDrive, AnEscortAheadSteersRoundItsStoppedLeader) {
    Behaviour escort("Convoy", {{"leader", PropValue("Convoy_Tanker")}, {"gap", PropValue(28.0f)}});
    Scene scene = unarmed("Convoy_Lead");
    const float s = road.yards[1] + 100.0f;
    // The escort's place is 28 m ahead of the leader, but it starts 10 m behind it, so it can only
    // get there by passing.
    scene.pose = on_road(road, s, 3.0f);
    const MotionSample tanker = on_road(road, s + 10.0f);
    scene.add("Convoy_Tanker", tanker.position + math::pose_side(tanker) * 0.5f, tanker.heading, 0.0f);
    // A single drive is enough: going round its own leader doesn't wait out the six seconds that
    // other traffic gets.
    const Controls c = escort.drive(scene);
    EXPECT_LT(c.steer, -0.6f);  // the tanker is a little right: round it on the left
    EXPECT_GT(c.throttle, 0.0f);
    // Behind a stopped leader (gap -28) the escort just waits for it.
    Behaviour rear("Convoy", {{"leader", PropValue("Convoy_Tanker")}, {"gap", PropValue(-28.0f)}});
    // Exactly 28 m behind the leader, so the escort is already where it belongs and has no reason
    // to pass.
    scene.pose = on_road(road, s + 10.0f - 28.0f);
    scene.ctx.self.motion = scene.pose;
    const Controls waits = rear.drive(scene);
    EXPECT_EQ(waits.brake, 1.0f);
}

TEST(ConvoyControls, StuckVehiclesReverseOneSideThenTheOther) {
    ConvoyState state;
    Scene scene = unarmed("Convoy_Tanker");
    const float dt = scene.ctx.dt;
    std::vector<float> reverse_steers;
    bool reversing = false;
    float after_steer = 0.0f;
    for (int i = 0; i < 20 * 60; ++i) {
        // A speed of 5 m/s is asked for while the pose never moves, which is what being stuck
        // looks like.
        const Controls c = convoy::vehicle_controls(state, scene.pose, scene.ctx, 5.0f, 0.2f);
        // Takes the steer on the first tick of each reverse, giving one entry for each manoeuvre.
        if (c.throttle < 0.0f && !reversing) reverse_steers.push_back(c.steer);
        // Keeps the steer from the tick on which reversing ends and the vehicle pulls forward
        // again.
        if (reversing && c.throttle >= 0.0f) after_steer = c.steer;
        reversing = c.throttle < 0.0f;
        EXPECT_EQ(c.brake, 0.0f);
        (void)dt;
    }
    // 20 s have to be enough for two manoeuvres, since the change of side shows only in the
    // second.
    ASSERT_GE(reverse_steers.size(), 2u);
    // The first manoeuvre reverses with steer -1 (reverse_side +1), then steers +1; the next mirrors it.
    EXPECT_EQ(reverse_steers[0], -1.0f);
    EXPECT_EQ(reverse_steers[1], 1.0f);
    EXPECT_EQ(after_steer != 0.0f, true);
    // Wanting to stand while standing: brake, no throttle.
    ConvoyState calm;
    const Controls stand = convoy::vehicle_controls(calm, scene.pose, scene.ctx, 0.0f, 0.0f);
    EXPECT_EQ(stand.brake, 1.0f);
    EXPECT_EQ(stand.throttle, 0.0f);
}

TEST_F(ConvoyDrive, TheLeaderFleesRaidersButForgivesStrayShots) {
    struct Case {
        const char* name;
        const char* attacker;
        float harm;
        bool by_player;
        const char* status;
    };
    // The player's limit lies between the two harms: 30 is forgiven and 61 is not. A raider gets
    // no such allowance, and a harm of 1 sets off the flight.
    const Case cases[] = {
        {"a player's strays on the load", "Player", 30.0f, true, ""},
        {"a player past forgiveness", "Player", 61.0f, true, "fleeing"},
        {"a raider", "Raider_1", 1.0f, false, "fleeing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Behaviour leader("Convoy");
        Scene scene = unarmed("Convoy_Tanker");
        scene.pose = on_road(road, road.yards[1] + 100.0f, 11.0f);
        // The hurt lands on the trailer, which belongs to the tanker through its tower name, while
        // the tanker itself stays unhurt.
        scene.add("Convoy_Trailer", scene.pose.position - scene.pose.heading * 8.0f).tower = "Convoy_Tanker";
        // Neither attacker is present in the scene, so the alarm has to work from the recorded hit
        // alone. Its age stays at 2 s, as nothing here advances it.
        scene.hurt("Convoy_Trailer", c.attacker, 2.0f, c.harm, c.by_player);
        Controls got;
        for (int i = 0; i < 60; ++i) got = step(leader, scene);
        EXPECT_EQ(leader.ai->status(), c.status);
    }
}

TEST_F(ConvoyDrive, FetchingSendsAnEscortButNotTheLeader) {
    SharedValues shared;
    // The order is read from shared values whose keys begin with the actor's own name, so each
    // member can be sent separately.
    shared.set_number("Convoy_Lead.fetch", 1.0f);
    shared.set_number("Convoy_Lead.fetch_x", -300.0f);
    shared.set_number("Convoy_Lead.fetch_z", 20.0f);
    // The leader gets the flag but no place to go to.
    shared.set_number("Convoy_Tanker.fetch", 1.0f);
    Behaviour escort("Convoy", {{"leader", PropValue("Convoy_Tanker")}});
    Scene scene = unarmed("Convoy_Lead");
    scene.pose = on_road(road, road.yards[1] + 250.0f);
    scene.add("Convoy_Tanker", Vec3(0.0f));
    for (int i = 0; i < 40 * 60; ++i) step(escort, scene, &shared);
    EXPECT_EQ(escort.ai->status(), "fetching");
    // Adding 300 measures the distance from x = -300, the place given above.
    EXPECT_LT(std::hypot(scene.pose.position.x + 300.0f, scene.pose.position.z - 20.0f), 4.5f);
    EXPECT_LT(std::abs(scene.pose.speed), 0.5f);

    Behaviour leader("Convoy");
    Scene lead = unarmed("Convoy_Tanker");
    const float s = road.yards[1] + 100.0f;
    lead.pose = on_road(road, s);
    for (int i = 0; i < 5 * 60; ++i) step(leader, lead, &shared);
    EXPECT_EQ(leader.ai->status(), "fetching");
    // The leader reports the same status as the escort, yet it keeps driving along the road.
    EXPECT_GT(road.wrap(along(lead.pose) - s), 20.0f);
}

TEST_F(ConvoyDrive, ASkipCarriesItAlongTheRoadAndWaitsInTheYard) {
    Behaviour leader("Convoy", {{"wait", PropValue(100.0f)}});
    Scene scene = unarmed("Convoy_Tanker");
    const float s = road.yards[0] - 200.0f;
    scene.pose = on_road(road, s);
    // A height off the ground plane shows that the skip changes x and z and hands the height back
    // as it was.
    scene.pose.position.y = 3.0f;
    // The time to make up is passed to skip as its last argument, so the frame time plays no part
    // and is set to zero.
    scene.ctx.dt = 0.0f;
    // 200 m at most 11 m/s, then 100 s in the yard: 60 s in, it stands there with about 40 s to go.
    const float driving = 200.0f / 11.0f;
    const std::optional<CatchUp> got =
        leader.ai->skip(scene.pose, scene.ctx, ClassFields(leader.fields), 60.0f);
    ASSERT_TRUE(got.has_value());
    const RoadPoint yard = road.point_at(road.yards[0]);
    EXPECT_LT(std::hypot(got->position.x - yard.x, got->position.z - yard.z), 2.5f);
    EXPECT_EQ(got->position.y, 3.0f);
    const std::string status = leader.ai->status();
    ASSERT_TRUE(status.starts_with("waiting ")) << status;
    // Slower in the turnaround than on the straights.
    EXPECT_GE(std::stof(status.substr(8)), 100.0f - (60.0f - driving));
    EXPECT_LT(std::stof(status.substr(8)), 75.0f);

    // An escort is put at its gap from its leader; without its leader it stays.
    Behaviour escort("Convoy", {{"leader", PropValue("Convoy_Tanker")}, {"gap", PropValue(-28.0f)}});
    Scene rear = unarmed("Convoy_Rear");
    rear.pose = on_road(road, s);
    rear.ctx.dt = 0.0f;
    // The leader isn't in the scene yet, so there is nothing to measure the gap from and no new
    // place is given.
    EXPECT_FALSE(escort.ai->skip(rear.pose, rear.ctx, ClassFields(escort.fields), 10.0f).has_value());
    const MotionSample tanker = on_road(road, s + 300.0f);
    rear.add("Convoy_Tanker", tanker.position, tanker.heading);
    const std::optional<CatchUp> placed =
        escort.ai->skip(rear.pose, rear.ctx, ClassFields(escort.fields), 10.0f);
    ASSERT_TRUE(placed.has_value());
    // The place is 272 m further on, more than 10 s of driving could cover at 11 m/s. The escort
    // is set down at its gap and not driven there.
    const RoadPoint wanted = road.point_at(s + 300.0f - 28.0f);
    EXPECT_LT(std::hypot(placed->position.x - wanted.x, placed->position.z - wanted.z), 0.5f);
}

TEST_F(ConvoyDrive, OnFootWithAGunItDefends) {
    Behaviour crew("Convoy");
    // Built without unarmed, so it keeps the rifle, which is what makes the behaviour defend
    // instead of drive.
    Scene scene("Convoy_Lead_Driver");
    scene.add("Raider_1", {0, 0, 20});
    // A raider 20 m away isn't a threat yet. Nobody has been hurt, so the crew member just stands.
    Controls c = crew.drive(scene);
    EXPECT_EQ(c.brake, 1.0f);
    EXPECT_FALSE(crew.ai->may_sleep());  // not driving as a member
    scene.hurt("Convoy_Lead_Driver", "Raider_1", 1.0f, 10.0f);
    c = crew.drive(scene);
    EXPECT_EQ(c.aim, 1);
}

// --- the escort swing ---

class EscortSwing : public ConvoyDrive {
protected:
    // The tanker on a straight heading west with its trailer behind; an escort 28 m ahead.
    Scene scene = unarmed("Convoy_Lead");
    ConvoyState state;
    // The tanker's distance along the road; the escort's and the raider's places are worked out
    // from it.
    float q = 0.0f;
    convoy::SwingFields fields{.gap = 28.0f, .swing = 12.0f, .range = 150.0f, .friends = "Convoy_"};

    void SetUp() override {
        const RoadPoint start{-189.3f, -17.0f};
        // Projecting with a westward heading picks the outward carriageway, and 5 m more puts the
        // tanker past the corner, on the straight.
        q = road.project_facing(start.x, start.z, -1.0f, 0.0f) + 5.0f;
        const MotionSample tanker = on_road(road, q);
        // The order of adding matters: the tests reach the tanker as others[0], the trailer as
        // others[1] and the raider as others[2].
        scene.add("Convoy_Tanker", tanker.position, tanker.heading, 8.0f);
        scene.add("Convoy_Trailer", tanker.position - tanker.heading * 9.0f, tanker.heading, 8.0f).tower =
            "Convoy_Tanker";
        scene.pose = on_road(road, q + 28.0f);
        // The state gets the fixture's road and its lane of 2.5 together, so that q means the same
        // place to the code under test as it does here.
        state.road = road;
        state.road_lane = 2.5f;
    }
    const ActorView& tanker() { return scene.ctx.others[0]; }
    // A raider straight behind the convoy: on the line from the escort's eye in its lane through
    // the middle of the trailer, `behind` metres beyond it.
    void raider_behind(float behind, float hurt_age) {
        const RoadPoint lane = road.point_at(q + 28.0f);
        const Vec3 eye(lane.x, 2.0f, lane.z);
        const Vec3 trailer = scene.ctx.others[1].motion.position + Vec3(0, 1.5f, 0);
        // Extends the line from the eye through the trailer by the given distance, so a shot from
        // the lane must pass through the trailer.
        const Vec3 aim = trailer + glm::normalize(trailer - eye) * behind;
        // The actor goes 0.8 m below the computed point because shots are aimed 0.8 m above an
        // actor's position. That puts the aim point itself on the line.
        scene.add("Raider_1", aim - Vec3(0, 0.8f, 0), Vec3(0, 0, 1), 8.0f);
        scene.hurt("Convoy_Tanker", "Raider_1", hurt_age, 10.0f);
    }
};

TEST_F(EscortSwing, SwingsOutToClearTheTrailer) {
    raider_behind(60.0f, 1.0f);
    const auto [a, b] = convoy::choose_swing(state, tanker(), q, scene.pose, scene.ctx, fields);
    EXPECT_NE(a, 0.0f);
    // The chosen place's line of fire passes the trailer's segment by at least 2.6 m.
    std::vector<convoy::Blocker> blockers;
    for (const ActorView* actor : {&scene.ctx.others[0], &scene.ctx.others[1]}) {
        // Each vehicle is a segment along its heading, 1.5 m above its position: 3.5 m either way
        // from the middle for the tanker and 6.5 m for the longer trailer.
        const float half = actor == &scene.ctx.others[0] ? 3.5f : 6.5f;
        const Vec3 c = actor->motion.position + Vec3(0, 1.5f, 0);
        blockers.push_back({c - actor->motion.heading * half, c + actor->motion.heading * half});
    }
    const Vec3 aim = scene.ctx.others[2].motion.position + Vec3(0, 0.8f, 0);
    // A cost of 100 divides clear places from blocked ones here: the chosen place stays below it,
    // and the plain lane position, checked next, lies above.
    EXPECT_LT(convoy::swing_cost(a, b, aim, blockers, q, 28.0f, road, 0.0f, scene.ctx, 0.0f, 0.0f), 100.0f);
    EXPECT_GT(convoy::swing_cost(0.0f, 0.0f, aim, blockers, q, 28.0f, road, 0.0f, scene.ctx, 0.0f, 0.0f),
              100.0f);
}

TEST_F(EscortSwing, StaysInLaneWithoutSwingOrAFreshThreat) {
    struct Case {
        const char* name;
        float swing;
        float age;
        bool swings;
    };
    // The two ages close in on the limit: a hurt 9 s old still makes the escort swing out, one 11
    // s old no longer does.
    const Case cases[] = {
        {"swing 0", 0.0f, 1.0f, false},
        {"hurt 9 s ago", 12.0f, 9.0f, true},
        {"hurt 11 s ago", 12.0f, 11.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // SetUp adds a second tanker and trailer to the same scene. Cutting back to two keeps the
        // first pair and drops the copies and the last case's raider, so the new raider is
        // others[2] again.
        scene.ctx.others.resize(2);
        raider_behind(60.0f, c.age);
        fields.swing = c.swing;
        const auto [a, b] = convoy::choose_swing(state, tanker(), q, scene.pose, scene.ctx, fields);
        EXPECT_EQ(a != 0.0f || b != 0.0f, c.swings);
    }
}

TEST_F(EscortSwing, KeepsItsTargetsUnlessClearlyBeaten) {
    raider_behind(60.0f, 1.0f);
    const auto [a, b] = convoy::choose_swing(state, tanker(), q, scene.pose, scene.ctx, fields);
    // A neighbouring candidate costs a little more; held as the targets, it stays.
    ASSERT_NE(a, 0.0f);
    // The neighbour lies 0.33 of the 12 m swing, about 4 m, further out on the side already
    // chosen, so it clears the trailer as well.
    state.swing_lateral_target = a > 0.0f ? a + 0.33f * 12.0f : a - 0.33f * 12.0f;
    state.swing_along_target = b;
    // Sets the current offset to the target too, as if the escort had already finished moving
    // there.
    state.swing_lateral = state.swing_lateral_target;
    const auto kept = convoy::choose_swing(state, tanker(), q, scene.pose, scene.ctx, fields);
    EXPECT_EQ(kept.first, state.swing_lateral_target);
    // Targets in the trailer's shadow are replaced.
    state = ConvoyState{.road = road, .road_lane = 2.5f};
    const auto moved = convoy::choose_swing(state, tanker(), q, scene.pose, scene.ctx, fields);
    EXPECT_EQ(moved.first, a);
}

// --- raiders ---

TEST(RaiderPlans, GroupRecordsReadBackAndRefuseGarbage) {
    SharedAiState memory;
    // The values test the text form: a negative number, a small one, and a time with more digits
    // than a float holds. The comparison is exact, so the record must be written without losing
    // digits.
    const content::GroupPlan plan{.path = {{1, 2, 3}, {-4.5f, 0, 1e-3f}},
                                  .planner = "Raider_A",
                                  .claimer = "Raider_B",
                                  .claim_time = 12345.678901,
                                  .time = 0.5,
                                  .goal = {7, 8, 9}};
    convoy::write_group_plan(memory, "Raider", plan);
    EXPECT_EQ(convoy::read_group_plan(memory, "Raider"), plan);
    EXPECT_FALSE(convoy::read_group_plan(memory, "Other").has_value());
    // The literal is split after each separator because b and 1 are hex digits and would be read
    // as part of the escape. The x in place of a number is what makes the record unreadable.
    memory.insert_or_assign("raiders.Bad", PropValue("a\x1f"
                                                     "b\x1f"
                                                     "1 2 x"));
    EXPECT_FALSE(convoy::read_group_plan(memory, "Bad").has_value());
    // The group is the part of the name before the first underscore, so a raider's driver belongs
    // to its group as well. A name without one is its own group.
    EXPECT_EQ(convoy::group_key("Raider_A_Driver"), "Raider");
    EXPECT_EQ(convoy::group_key("Bandit"), "Bandit");
}

TEST(RaiderDrive, HuntsThePreyAndCirclesItOneWay) {
    Behaviour raider("Convoy", {{"prey", PropValue("Convoy_Tanker")}});
    Scene scene = unarmed("Raider_A");
    scene.add("Convoy_Tanker", {0, 0, 0});
    scene.at({0, 0, -100}, {0, 0, 1}, 10.0f);
    const Controls far = raider.drive(scene);
    EXPECT_EQ(raider.ai->status(), "chasing Convoy_Tanker");
    EXPECT_FALSE(raider.ai->may_sleep());
    EXPECT_GT(far.throttle, 0.9f);
    // Circling a standing prey: moving right to left in front of it, it keeps circling that way.
    scene.at({0, 0, -18}, {-1, 0, 0}, 8.0f);
    float first_steer = 0.0f;
    for (int i = 0; i < 5 * 60; ++i) {
        const Controls c = step(raider, scene);
        if (i == 0) first_steer = c.steer;
        EXPECT_LE(scene.pose.speed, 26.0f);
    }
    const float r = glm::length(Vec2(scene.pose.position.x, scene.pose.position.z));
    // The wide tolerance accepts anything from 10 to 26 m: what counts is that it neither rams the
    // prey nor drifts away.
    EXPECT_NEAR(r, 18.0f, 8.0f);
    EXPECT_NE(first_steer, 0.0f);
    // Facing away from its aim it is held to 6 m/s.
    Behaviour turned("Convoy", {{"prey", PropValue("Convoy_Tanker")}});
    scene.at({0, 0, -100}, {0, 0, -1}, 6.0f);
    const Controls away = turned.drive(scene);
    // It already drives at the 6 m/s limit, so the throttle may not be positive. The tiny margin
    // is for rounding.
    EXPECT_LE(away.throttle, 0.0f + 1e-6f);
    // No prey left: it stops and no longer chases.
    scene.ctx.others[0].down = true;
    scene.at({0, 0, -100}, {0, 0, 1}, 0.0f);
    const Controls none = raider.drive(scene);
    EXPECT_EQ(none.brake, 1.0f);
    EXPECT_EQ(raider.ai->status(), "");
}

TEST(RaiderDrive, PacesBesideAMovingPrey) {
    Behaviour raider("Convoy", {{"prey", PropValue("Convoy_Tanker")}});
    Scene scene = unarmed("Raider_A");
    scene.add("Convoy_Tanker", {0, 0, 0}, {0, 0, 1}, 10.0f);
    // It begins 30 m behind at the prey's own speed, so it has to drive faster to draw level and
    // then slow down again.
    scene.at({5, 0, -30}, {0, 0, 1}, 10.0f);
    for (int i = 0; i < 20 * 60; ++i) {
        ActorView& prey = scene.ctx.others[0];
        // Nothing else moves the prey, so it is carried on by hand before each drive.
        prey.motion.position += prey.motion.heading * 10.0f * scene.ctx.dt;
        step(raider, scene);
    }
    const Vec3 rel = scene.pose.position - scene.ctx.others[0].motion.position;
    // Either side of the prey will do, hence the absolute value.
    EXPECT_NEAR(std::abs(rel.x), 18.0f, 4.0f);  // about standoff to the side
    EXPECT_NEAR(rel.z, 0.0f, 8.0f);
    EXPECT_NEAR(scene.pose.speed, 10.0f, 2.0f);
}

TEST(RaiderDrive, AGroupPlansOnceAndSharesTheRoute) {
    // A wall across the straight way; two raiders of one group 80 m from their prey.
    Scene a = unarmed("Raider_A");
    // The wall spans x from -30 to 30 at z = 0, between the raiders near z = -20 and the prey at z
    // = 60.
    a.world({{{0, 2, 0}, {30, 2, 0.5f}}});
    a.add("Convoy_Tanker", {0, 0, 60});
    a.at({0, 0, -20});
    Behaviour first("Convoy", {{"prey", PropValue("Convoy_Tanker")}});
    Behaviour second("Convoy", {{"prey", PropValue("Convoy_Tanker")}});
    Scene b = unarmed("Raider_B");
    // Each scene has its own ground and solids, so the wall has to be built again for the second
    // raider.
    b.world({{{0, 2, 0}, {30, 2, 0.5f}}});
    b.add("Convoy_Tanker", {0, 0, 60});
    b.at({4, 0, -21});
    // Both raiders now use one memory, which is the only link between the two scenes. It belongs
    // to the first, so that one has to outlive the second's drives.
    b.ctx.shared_ai_state = &a.memory;
    // The first drive just puts in the claim. The route arrives in a later drive, which gives the
    // second raider time to find the claim.
    first.drive(a);
    std::optional<content::GroupPlan> record = convoy::read_group_plan(a.memory, "Raider");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->claimer, "Raider_A");
    second.drive(b);
    record = convoy::read_group_plan(a.memory, "Raider");
    EXPECT_EQ(record->claimer, "Raider_A");  // the second found the claim and plans nothing
    // The search may take many drives, so the record is read again after each. The clock isn't
    // advanced, so the claim doesn't grow older meanwhile.
    for (int i = 0; i < 600 && record->path.empty(); ++i) {
        first.drive(a);
        record = convoy::read_group_plan(a.memory, "Raider");
    }
    ASSERT_FALSE(record->path.empty());
    EXPECT_EQ(record->planner, "Raider_A");
    // The claim is given up once the route is stored, leaving the planner's name to show whose
    // route it is.
    EXPECT_FALSE(record->claimer.has_value());
    // The second follows the shared route: it steers for a way point round the wall's end.
    const Controls c = second.drive(b);
    record = convoy::read_group_plan(a.memory, "Raider");
    // Still the first raider's route: the second used it and didn't replace it with its own.
    EXPECT_EQ(record->planner, "Raider_A");
    EXPECT_NE(c.steer, 0.0f);
}

// --- the gunner ---

class Gunner : public testing::Test {
protected:
    Scene scene = unarmed("Convoy_Lead_Gunner");
    Behaviour gunner{"ConvoyGunner", {{"defend", PropValue("Convoy_Tanker")}}};

    void SetUp() override {
        scene.at({0, 0, 0});
        // The seat names the vehicle the gunner rides, which stands at the same spot as the
        // gunner.
        scene.ctx.seat = "Convoy_Lead";
        scene.add("Convoy_Lead", {0, 0, 0}, {0, 0, 1});
        scene.add("Convoy_Tanker", {0, 0, -28}, {0, 0, 1});
        scene.add("Raider_1", {40, 0, -20});
        scene.add("Player", {-30, 0, -20});
    }
};

TEST_F(Gunner, TurnsOnARaiderButNotOnAForgivenPlayer) {
    scene.hurt("Convoy_Tanker", "Player", 0.5f, 10.0f, true);
    Controls c = gunner.drive(scene);
    EXPECT_EQ(c.fire, 0);
    // With nobody to shoot at, it looks straight ahead along its heading.
    EXPECT_EQ(c.aim_direction, Vec3(0, 0, 1));
    EXPECT_EQ(gunner.ai->status(), "");
    // A raider's hurt older than 2 s is not taken up; a fresher one is.
    scene.hurt("Convoy_Tanker", "Raider_1", 2.5f, 10.0f);
    EXPECT_EQ(gunner.drive(scene).fire, 0);
    scene.hurt("Convoy_Tanker", "Raider_1", 1.5f, 10.0f);
    c = gunner.drive(scene);
    EXPECT_EQ(c.fire, 1);
    ASSERT_TRUE(c.aim_point.has_value());
    EXPECT_EQ(*c.aim_point, Vec3(40, 0.8f, -20));  // miss 0: dead on
    EXPECT_EQ(gunner.ai->status(), "shooting Raider_1");
    // Long after the hurt it keeps at it, until the raider is a wreck.
    scene.hurt("Convoy_Tanker", "Raider_1", 30.0f, 10.0f);
    EXPECT_EQ(gunner.drive(scene).fire, 1);
    scene.find("Raider_1")->down = true;
    EXPECT_EQ(gunner.drive(scene).fire, 0);
    EXPECT_EQ(gunner.ai->status(), "");
}

TEST_F(Gunner, HoldsFireThroughFriendsAndWhatItDefends) {
    scene.hurt("Convoy_Tanker", "Raider_1", 1.0f, 10.0f);
    scene.add("Convoy_Mate", {20, 0, -10});  // 3 m off the line, beyond 5 m from the gunner
    const Controls c = gunner.drive(scene);
    // The mate at (20, -10) is half way to the raider at (40, -20), about 22 m from the gunner.
    // The trigger is held, but the aim stays on the target so that firing can start once the line
    // is clear.
    EXPECT_EQ(c.fire, 0);
    ASSERT_TRUE(c.aim_point.has_value());
    EXPECT_EQ(gunner.ai->status(), "aiming at Raider_1");
    // A raider straight behind the tanker can't be shot through it.
    scene.ctx.others.pop_back();
    // The tanker at z = -28 now stands between the gunner and the raider at z = -70, all three on
    // one line.
    scene.find("Raider_1")->motion.position = {0, 0, -70};
    EXPECT_EQ(gunner.drive(scene).fire, 0);
    // A gunner gets no new place from a skip, but the skip does drop its target, as the empty
    // status shows.
    EXPECT_FALSE(gunner.ai->skip(scene.pose, scene.ctx, ClassFields(gunner.fields), 5.0f).has_value());
    EXPECT_EQ(gunner.ai->status(), "");
}

TEST_F(Gunner, ARaidersGunnerTurnsOnWhoeverShootsItsVehicle) {
    // The same behaviour plays the other side here through its fields alone: a prey to shoot at
    // and its own prefix for friends.
    Behaviour raider("ConvoyGunner",
                     {{"prey", PropValue("Convoy_Tanker")}, {"friends", PropValue("Raider_")}});
    Scene s = unarmed("Raider_A_Gunner");
    s.ctx.seat = "Raider_A";
    s.add("Raider_A", {0, 0, 0});
    s.add("Convoy_Tanker", {0, 0, 30});
    s.add("Convoy_Lead", {20, 0, 10});
    Controls c = raider.drive(s);
    ASSERT_TRUE(c.aim_point.has_value());
    // The prey is aimed at without having hurt anyone; no hit has been recorded at this point.
    EXPECT_EQ(c.aim_point->z, 30.0f);
    // A player's single stray shot is not forgiven to a raider.
    s.hurt("Raider_A", "Convoy_Lead", 0.5f, 1.0f, true);
    c = raider.drive(s);
    ASSERT_TRUE(c.aim_point.has_value());
    // The shooter at (20, 10) takes the place of the prey at (0, 30), so defending its own vehicle
    // comes before the hunt.
    EXPECT_EQ(c.aim_point->x, 20.0f);
    EXPECT_EQ(raider.ai->status(), "shooting Convoy_Lead");
}

}  // namespace
}  // namespace korvale::ai_test
