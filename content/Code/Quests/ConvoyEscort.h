#pragma once
// The convoy escort quest "Riding shotgun": the players who take it at the loading yard ride with the
// Dunes fuel convoy (the tanker "Convoy_Tanker" and its escorts "Convoy_Lead" and "Convoy_Rear") to the
// oil field, guard the tanker while it fills and bring it home, while three waves of raider buggies
// come at them.
//
// The quest never drives the convoy. Each quest step it watches the tanker: idle, it counts the yard
// wait down and starts an escort with the players near the tanker when the tanker leaves the yard;
// running, it follows the tanker's stage (outward, filling, homeward, back at the yard), spawns the
// waves, counts wrecked raider buggies for the bonus goal, keeps every player's goals, warnings,
// countdowns and marks, and sets the shared values "<escort>.fetch", "<escort>.fetch_x" and
// "<escort>.fetch_z" that send an escort back for a member left on foot by a wrecked escort. A member
// 150 m or more from every convoy vehicle for 10 s, or any member once the tanker is wrecked, loses.
// Raiders left over once no escort runs are removed when no player is within 160 m of them, and
// wrecked ones 40 s after the first leftover was seen.
//
// Places are metres in the x-z plane of the Dunes map; headings of spawn points are degrees (0 faces
// +Z, 90 faces +X).

#include "code/content_code.h"
#include "code/registry.h"
#include "math/vec.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvale {

class CodeRegistry;
struct QuestContext;
struct QuestPlayerView;

namespace content {

void register_quests_convoy_escort(CodeRegistry& registry);  // Code/Quests/ConvoyEscort

namespace escort {

inline constexpr std::string_view quest_name = "ConvoyEscort";

// A player riding with the escort.
struct EscortMember {
    std::string name = {};
    std::optional<std::string> vehicle = {};  // the last vehicle it was seen in during the escort
    std::optional<std::string> fetcher = {};  // the convoy vehicle sent back for it
    float away = 0.0f;                        // seconds away from every convoy vehicle
    bool excused = false;  // down, or its vehicle wrecked, after the first wave: not counted away
};

// Where a raider buggy is placed: x, z in metres and a heading in degrees.
struct SpawnPoint {
    float x = 0.0f;
    float z = 0.0f;
    float heading = 0.0f;
};

// The escort state a quest step works on.
class ConvoyEscort final : public QuestScript {
public:
    void step(QuestContext& ctx) override;
    bool stop(QuestContext& ctx) override;

    // None while no escort runs.
    const std::optional<std::vector<EscortMember>>& members() const { return members_; }
    std::uint64_t waves() const { return waves_; }
    std::uint32_t per_wave() const { return per_wave_; }
    std::uint8_t stage() const { return stage_; }  // 0 outward, 1 filling, 2 homeward, 3 back at the yard

private:
    void step_idle(QuestContext& ctx, bool tanker_down, float speed, float d_yard, Vec3 tanker);
    void step_running(QuestContext& ctx, bool tanker_down, float speed, float d_yard, Vec3 tanker);
    void spawn_wave(QuestContext& ctx);
    bool clean_up(QuestContext& ctx);
    void end_escort(QuestContext& ctx);
    void hold_tanker(QuestContext& ctx);

    std::optional<std::vector<EscortMember>> members_ = {};
    std::uint64_t waves_ = 0;     // raider waves spawned so far, 0..3
    std::uint32_t per_wave_ = 0;  // raider buggies per wave
    std::uint32_t wrecked_ = 0;   // raider buggies wrecked during this escort
    float fill_time_ = 0.0f;      // seconds the tanker has stood still at the oil field
    std::uint8_t stage_ = 0;
    float leftover_time_ = 0.0f;  // seconds leftover raiders have been seen
    float countdown_ = 0.0f;      // seconds the tanker has stood in the yard
    std::uint8_t yard_flag_ = 2;  // 2 unknown, 0 the tanker was in the yard at the last step, 1 it was out
    bool holding_ = false;        // the tanker's "{}.held" value was last set to 1
};

std::unique_ptr<QuestScript> make_convoy_escort();

// The quest's registration: fields, texts, rewards and the factory.
RegisteredQuest registration();

// The raider group of a wave (0, 1, 2): "Raider", "StationRaider", "HomeRaider".
std::string_view group(std::uint64_t wave);
// The spawn points of a riverbed wave: from where the riverbed crosses the road, 230 m and then every
// 16 m along it, southwards (outward) or northwards (homeward), facing back towards the road; at most
// `n`, fewer where the riverbed ends.
std::vector<SpawnPoint> riverbed_points(bool homeward, std::uint32_t n);
// The spawn points of the station wave: `n` points 16 m apart on the carriageway to the oil field,
// the first where the road is first 260 m from the oil field point, facing the way of travel.
std::vector<SpawnPoint> station_points(std::uint32_t n);
// The raiders' prey: the two escorts, then each member's own vehicle (not the convoy's).
std::string prey_text(const std::vector<EscortMember>& members);
// The raiders' side: "Raider_, StationRaider_, HomeRaider_".
std::string friends_text();

// Seconds as "M:SS", rounded up, never below 0:00.
std::string clock_text(float seconds);

// Operations on one player's progress in this quest.
// goals[name] = min(value, needed); an unknown name is reported on the error output and changes nothing.
void set_goal(QuestPlayerView& p, std::string_view name, std::uint32_t value);
// Loses the quest with `why` unless it is done.
void lose(QuestPlayerView& p, std::string_view why);

}  // namespace escort
}  // namespace content
}  // namespace korvale
