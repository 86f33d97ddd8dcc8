#pragma once
// Quest state: what a player keeps of the quests it follows, what the world keeps of the running
// quest scripts, and what a script sees and hands back at each quest step.
//
// A `Progress` is one quest under way for one player. Its stage, goals, needs and why are kept with
// the character; the status and note texts live only from one quest step to the next (the step
// clears them before the script runs). The quest step itself (`quests::step`) and the scripts are
// outside the world; the world only holds the records.

#include "assets/map_asset.h"
#include "code/content_code.h"
#include "game/world/actor.h"
#include "game/world/world_object.h"
#include "math/motion.h"
#include "math/vec.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace korvale {

struct QuestGoal;
struct RegisteredQuest;

struct Progress {
    enum class Stage : std::uint8_t { going = 0, done = 1, lost = 2 };

    std::string why = {};          // why the quest was lost
    std::string status_text = {};  // set by the script during the last quest step only
    std::string note_text = {};    // likewise
    std::map<std::string, std::uint32_t> goals = {};  // goal name -> how many are done
    std::map<std::string, std::uint32_t> needs = {};  // goal name -> this player's own needed count
    Stage stage = Stage::going;

    // (done, needed): done is goals[name] or 0; needed is needs[name] when present, else the row's
    // count taken to 32 bits.
    std::pair<std::uint32_t, std::uint32_t> goal_count(const QuestGoal& row) const;
    // done >= needed, as unsigned 32-bit numbers.
    bool goal_met(const QuestGoal& row) const;

    bool operator==(const Progress&) const = default;
};

// Something a quest script tells one player; the quest step only moves it to the player, hosting
// sends it on.
struct QuestEvent {
    std::string name = {};
    std::string text = {};

    bool operator==(const QuestEvent&) const = default;
};

// The one line a player is shown about its quests, with a serial number that grows with each new line.
struct Notice {
    std::string text = {};
    std::uint32_t serial = 0;  // wrapping

    // Replaces the text and adds 1 to the serial.
    void post(std::string new_text) {
        text = std::move(new_text);
        ++serial;
    }

    bool operator==(const Notice&) const = default;
};

// A mark the player's quests placed over an object, shown to that player alone.
struct PlacedMark {
    std::string object = {};  // the marked object's name
    std::string label = {};
    bool flag = false;  // travels with the mark; what it means is the quest's

    bool operator==(const PlacedMark&) const = default;
};

// A player as a quest script sees it; the script may change the progress and add events.
struct QuestPlayerView {
    std::string name = {};  // the name of the player's object
    Progress progress = {};  // a copy, status and note texts emptied
    std::vector<QuestEvent> events = {};  // output
    std::vector<PlacedMark> marks = {};   // output: the marks this quest shows the player until its next step
    std::optional<std::pair<std::string, std::string>> seat = {};  // (vehicle object name, seat name)
    const RegisteredQuest* quest = nullptr;  // the quest being stepped; never null in a step
    std::map<std::string, std::uint32_t> carried = {};  // item name -> count, nested stacks included
    Vec3 position{0.0f};  // its vehicle's while seated
    bool down = false;
    std::uint32_t player_id = 0;  // whom the view is written back to
};

// A live actor as a quest script sees it.
struct QuestActorView {
    std::string name = {};
    std::string class_name = {};
    MotionSample motion = {};
    bool down = false;
    bool player = false;  // some player's actor
};

// An actor that went down since the last quest step.
struct QuestDowned {
    std::string name = {};
    std::string class_name = {};
    std::optional<std::string> killer = {};  // its last attacker's object name, while that actor lives
};

// What a quest script's step and stop receive; built fresh for every quest at every quest step.
struct QuestContext {
    std::vector<QuestPlayerView> players = {};  // the players it is active for, in player-id order
    std::vector<QuestActorView> actors = {};    // every live actor, in list order
    std::vector<QuestDowned> downed = {};
    // Outputs, applied after every quest has stepped.
    std::vector<MapObject> spawns = {};
    std::vector<std::string> despawns = {};  // object names
    std::vector<std::string> breaks = {};    // object names
    std::vector<std::pair<std::string, float>> values = {};
    std::span<const MarkerSpot> markers = {};  // the world's markers; borrowed for the call
    std::function<float(float, float)> ground_height = {};  // -1000 where nothing lies below
    float dt = 0.0f;  // seconds since the last quest step
};

// What a world keeps of its quests between quest steps.
struct WorldQuests {
    std::map<std::string, std::unique_ptr<QuestScript>> running = {};  // by quest name
    std::set<std::pair<std::uint32_t, std::uint32_t>> down = {};  // (index, generation) down at the last step
    float timer = 0.0f;  // seconds since the last quest step
};

}  // namespace korvale
