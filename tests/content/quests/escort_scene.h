#pragma once
// A convoy escort stepped as the host steps it: a `QuestContext` built each step from riders (the
// players on the quest, with the progress the host keeps between steps) and objects (the convoy, raiders,
// anything else), and the step's outputs applied afterwards the way the host applies them (spawns
// become objects, despawns remove them, breaks put them down).

#include "code/registry.h"
#include "content/Code/Quests/ConvoyEscort.h"
#include "game/world/quest_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvale::escort_test {

using content::escort::ConvoyEscort;

inline constexpr Vec3 yard{-102.0f, 0.0f, 40.0f};
inline constexpr Vec3 field{-905.0f, 0.0f, -44.0f};
inline constexpr float ground = 3.0f;  // the flat ground every context reports

struct Rider {
    std::string name;
    Vec3 position{0.0f};
    std::optional<std::pair<std::string, std::string>> seat = {};  // (vehicle, seat)
    bool down = false;
    Progress progress = {};
};

struct EscortScene {
    RegisteredQuest quest = content::escort::registration();
    ConvoyEscort script;
    std::deque<Rider> riders;  // a deque keeps references to riders good as more are added
    std::vector<QuestActorView> objects;
    std::vector<QuestDowned> downed;  // handed to the next step only
    QuestContext last;                // the last step's context, outputs included
    float dt = 0.1f;

    EscortScene() { object("Convoy_Tanker", "Truck", yard); }

    QuestActorView& object(std::string name, std::string class_name, Vec3 at, float speed = 0.0f) {
        objects.push_back(QuestActorView{.name = std::move(name), .class_name = std::move(class_name)});
        objects.back().motion.position = at;
        objects.back().motion.speed = speed;
        return objects.back();
    }
    QuestActorView* find(std::string_view name) {
        const auto it = std::find_if(objects.begin(), objects.end(), [&](const auto& o) { return o.name == name; });
        return it == objects.end() ? nullptr : &*it;
    }
    QuestActorView& tanker() { return *find("Convoy_Tanker"); }
    void convoy() {
        object("Convoy_Lead", "GunBuggy", tanker().motion.position + Vec3(28.0f, 0.0f, 0.0f));
        object("Convoy_Rear", "GunBuggy", tanker().motion.position - Vec3(28.0f, 0.0f, 0.0f));
    }
    // The convoy with the rear buggy's driver aboard, and a rider at the rear buggy's gun.
    Rider& rear_gunner(std::string name) {
        convoy();
        object("Convoy_Rear_Driver", "ConvoyCrew", find("Convoy_Rear")->motion.position);
        Rider& r = rider(std::move(name), yard);
        r.seat = std::pair{"Convoy_Rear", "gunner"};
        return r;
    }
    Rider& rider(std::string name, Vec3 at) {
        riders.push_back(Rider{.name = std::move(name), .position = at});
        return riders.back();
    }
    Rider& rider_named(std::string_view name) {
        return *std::find_if(riders.begin(), riders.end(), [&](const Rider& r) { return r.name == name; });
    }
    // Puts an object down, as a wreck or a body, and reports it in the next step's downed list.
    void wreck(std::string_view name) {
        QuestActorView& o = *find(name);
        o.down = true;
        downed.push_back(QuestDowned{.name = o.name, .class_name = o.class_name});
    }
    // Moves the tanker, with the convoy's escorts keeping their places about it.
    void move_tanker(Vec3 to, float speed = 8.0f) {
        const Vec3 by = to - tanker().motion.position;
        for (QuestActorView& o : objects) {
            if (o.name.starts_with("Convoy_")) o.motion.position += by;
        }
        tanker().motion.speed = speed;
    }

    QuestContext context() {
        QuestContext ctx;
        ctx.actors = objects;
        for (const Rider& r : riders) {
            if (r.progress.stage == Progress::Stage::lost) continue;  // the host no longer steps it
            QuestActorView own{.name = r.name, .class_name = "Walker", .down = r.down, .player = true};
            own.motion.position = r.position;
            ctx.actors.push_back(own);
            QuestPlayerView p{.name = r.name, .progress = r.progress, .seat = r.seat, .quest = &quest,
                              .position = r.position, .down = r.down};
            p.progress.status_text.clear();
            p.progress.note_text.clear();
            ctx.players.push_back(std::move(p));
        }
        ctx.downed = std::move(downed);
        downed.clear();
        ctx.ground_height = [](float, float) { return ground; };
        ctx.dt = dt;
        return ctx;
    }

    // One quest step; the riders keep what the host keeps of their progress.
    QuestContext& step() {
        last = context();
        script.step(last);
        apply(last);
        return last;
    }
    bool stop() {
        last = context();
        last.players.clear();
        const bool answer = script.stop(last);
        apply(last);
        return answer;
    }
    void steps(int n) {
        for (int i = 0; i < n; ++i) step();
    }

    void apply(const QuestContext& ctx) {
        for (const QuestPlayerView& p : ctx.players) {
            Rider& r = rider_named(p.name);
            r.progress = p.progress;
        }
        for (const std::string& name : ctx.despawns) {
            std::erase_if(objects, [&](const QuestActorView& o) { return o.name == name; });
        }
        for (const std::string& name : ctx.breaks) {
            if (QuestActorView* o = find(name)) wreck(o->name);
        }
        for (const MapObject& spawn : ctx.spawns) object(spawn.name, spawn.class_name, spawn.transform.location);
    }

    // The view of a rider in the last step.
    const QuestPlayerView& seen(std::string_view name) const {
        return *std::find_if(last.players.begin(), last.players.end(),
                             [&](const QuestPlayerView& p) { return p.name == name; });
    }
    std::optional<float> value(std::string_view name) const {
        std::optional<float> found;
        for (const auto& [n, v] : last.values) {
            if (n == name) found = v;
        }
        return found;
    }

    // Rests the tanker in the yard for a step, then drives it out: the step the escort starts.
    void set_out() {
        tanker().motion.speed = 0.0f;
        step();
        move_tanker(yard + Vec3(-50.0f, 0.0f, 0.0f));
        step();
    }
};

}  // namespace korvale::escort_test
