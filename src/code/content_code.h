#pragma once
// The call shapes of the compiled-in content code other than modules: behaviour-tree conditions and
// tasks, AI behaviours, quest scripts, map scripts, terrain and mesh generators, chart painters,
// editor tools and interface scripts. Each kind's registry entry (code/registry.h) holds the entry
// point given here. Everything runs on the main thread but terrain heights and colours, which the
// ground build may ask for from several threads.

#include "code/params.h"
#include "math/motion.h"
#include "math/vec.h"
#include "net_state/word.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace korvale {

namespace grid {
class Ground;
class SolidSet;
}  // namespace grid
struct AiContext;      // what an AI behaviour may know of the world for one drive
struct BtTaskContext;  // what behaviour-tree conditions and tasks receive
struct ChartGrid;
struct Controls;
struct MapObject;
struct MeshBuilder;
struct QuestContext;  // what a quest script's step and stop receive
struct SharedValues;
struct UiScriptContext;  // what interface-script handlers receive

// A map marker as the world keeps it and AI reads it: a placed object with a Marker module.
struct MarkerSpot {
    std::string own_name = {};  // the object's name
    std::string next = {};      // the next marker's name
    std::string action = {};
    Vec3 position{0.0f};            // the placement's translation
    Vec3 facing{0.0f, 0.0f, 1.0f};  // the placement's forward axis on the ground, unit length
    float wait = 0.0f;              // seconds, at least 0
    float radius = 0.6f;            // m, at least 0.05

    bool operator==(const MarkerSpot&) const = default;
};

// --- behaviour trees ---

// A condition: true is success, false failure. It may write to the blackboard.
using BtCondition = bool (*)(BtTaskContext& ctx, const ClassFields& fields);

// Status bytes of a task's tick and skip.
enum class BtStatus : std::uint8_t { running = 0, done = 1, failed = 2 };

// A task object, made by its factory when its tree is built for a driver. `start` runs before the
// first tick of a run; `stop` when tick or skip answers done or failed, or when the tree halts it.
class BtTask {
public:
    virtual ~BtTask() = default;
    virtual void start(BtTaskContext& ctx, const ClassFields& fields);
    virtual BtStatus tick(BtTaskContext& ctx, const ClassFields& fields) = 0;
    virtual void stop(BtTaskContext& ctx);
    // The tick used when the context runs in skip-ahead mode with a time budget.
    virtual BtStatus skip(BtTaskContext& ctx, const ClassFields& fields) = 0;
};
using BtTaskFactory = std::unique_ptr<BtTask> (*)();

// --- AI behaviours ---

// What happened to an AI-driven actor since its last drive: one entry of its driver's inbox. The
// actor step fills the inbox; the next drive reads it, and a catch-up drops it unread.
namespace ai_event {
// The named player pressed interact next to the actor.
struct Talk {
    std::string player = {};

    bool operator==(const Talk&) const = default;
};
// The named one called out the word and the actor was within its range.
struct Shout {
    std::string from = {};  // the caller's world object name
    net_state::Word word = {};

    bool operator==(const Shout&) const = default;
};
}  // namespace ai_event
using AiEvent = std::variant<ai_event::Talk, ai_event::Shout>;

// Who hit an actor last, as an AI sees it.
struct ActorLastHitView {
    std::string attacker = {};   // the attacker's world object name
    float seconds_ago = 0.0f;    // at least 0
    float total_damage = 0.0f;   // what that attacker did within its threat memory; 0 when forgotten
    std::uint8_t by_player = 0;  // 1: a player's actor did it, or a vehicle with a player aboard

    bool operator==(const ActorLastHitView&) const = default;
};

// An actor as AI sees it, rebuilt every housekeeping tick.
struct ActorView {
    std::optional<float> max_slope = {};  // degrees: the smallest answer of its modules; none: none answers
    std::optional<ActorLastHitView> last_hit = {};
    std::string name = {};   // its world object's name; empty for a gone actor
    std::string tower = {};  // the world object name of what tows it; empty when not towed
    MotionSample motion = {};
    bool down = false;  // some module answers it is down

    bool operator==(const ActorView&) const = default;
};

// A table every AI behaviour of a world may read and write; emptied by every map start.
using SharedAiState = FieldValues;

// What an AI behaviour may know of the world for one drive (or, with dt 0, no events and no seat,
// a catch-up). Built by the actor step; the pointers name the world's own records and live for the
// call only.
struct AiContext {
    std::optional<Vec3> nearest_player = {};  // none without players
    ActorView self = {};
    std::vector<ActorView> others = {};  // every other actor with a name, in list order
    SharedValues* shared_values = nullptr;          // the wind, the clock and the world's values
    const std::vector<MarkerSpot>* markers = nullptr;  // the map's markers
    std::vector<AiEvent> events = {};               // the driver's inbox since the last drive
    std::optional<std::string> carried = {};        // the name of the world object it carries
    bool carrying = false;                          // it carries something
    std::optional<std::string> seat = {};           // the vehicle's name while it rides as a passenger
    std::optional<std::string> wielding = {};       // the item of the stack it wields
    const grid::SolidSet* world = nullptr;  // the ground and the static solids; null without a ground
    SharedAiState* shared_ai_state = nullptr;
    double clock = 0.0;  // seconds of world clock
    float dt = 0.0f;     // 1/60 for a drive, 0 for a catch-up

    // The first entry of `others` with that exact name; null when none has it.
    const ActorView* find(std::string_view name) const {
        for (const ActorView& view : others) {
            if (view.name == name) return &view;
        }
        return nullptr;
    }
    // The first marker with that exact name; null when none has it or the view has no markers.
    const MarkerSpot* marker(std::string_view name) const {
        if (markers == nullptr) return nullptr;
        for (const MarkerSpot& spot : *markers) {
            if (spot.own_name == name) return &spot;
        }
        return nullptr;
    }
};

// Where a sleeping actor's catch-up leaves it.
struct CatchUp {
    Vec3 position{0.0f};
    Vec3 direction{0.0f, 0.0f, 1.0f};
};

// The running AI of an actor's driver.
class AiBehaviour {
public:
    virtual ~AiBehaviour() = default;
    // This step's controls.
    virtual Controls drive(const MotionSample& own, AiContext& ctx, const ClassFields& fields) = 0;
    // A short line on what it does ("fetching", "fleeing").
    virtual std::string status() const = 0;
    // The name of the actor it follows.
    virtual std::optional<std::string> leader(const ClassFields& fields) const;
    virtual bool may_sleep() const;
    // The catch-up of a sleeping actor after `slept` seconds.
    virtual std::optional<CatchUp> skip(const MotionSample& own, AiContext& ctx, const ClassFields& fields,
                                        float slept) = 0;
};
using AiBehaviourFactory = std::unique_ptr<AiBehaviour> (*)();

// --- quests ---

// The running logic of one quest, kept as long as the quest system keeps it.
class QuestScript {
public:
    virtual ~QuestScript() = default;
    virtual void step(QuestContext& ctx) = 0;
    // Answers true when nothing is left to clean up.
    virtual bool stop(QuestContext& ctx) = 0;
};
using QuestScriptFactory = std::unique_ptr<QuestScript> (*)();

// --- map scripts ---

struct MapScriptTick {
    float dt = 0.0f;         // seconds
    std::uint32_t seed = 0;  // the map's seed
};

// A map's script, living with its world's map; ticked each step on a world that is not a client's
// copy.
class MapScript {
public:
    virtual ~MapScript() = default;
    virtual void tick(const MapScriptTick& step, SharedValues& shared) = 0;
};
// Makes the script and sets the starting values at once.
using MapScriptFactory = std::unique_ptr<MapScript> (*)(const Params& params, SharedValues& shared);

// --- terrain and mesh generators ---

// A point of a generated ground, for its colour.
struct TerrainSample {
    float x = 0.0f;
    float z = 0.0f;
    float height = 0.0f;
    Vec3 normal{0.0f, 1.0f, 0.0f};  // unit
};
// Metres at (x, z). The ground build asks for many points from several threads at once, so a
// generator's height and colour must be pure functions of their arguments.
using TerrainHeight = float (*)(float x, float z, std::uint32_t seed, const Params& params);
// A generator's heights with its seed and parameters read once: made for one ground build, then
// asked for every point of it, from several threads at once (`height` changes nothing). At every
// point it answers exactly what the generator's `TerrainHeight` answers, bit for bit.
class TerrainShape {
public:
    virtual ~TerrainShape() = default;
    virtual float height(float x, float z) const = 0;
    // out[k] = height(x[k], z[k]) for every k of `out` (x and z are at least as long), bit for bit;
    // a generator may answer a row of points at once faster than one by one.
    virtual void heights(std::span<const float> x, std::span<const float> z, std::span<float> out) const {
        for (std::size_t k = 0; k < out.size(); ++k) out[k] = height(x[k], z[k]);
    }
};
using TerrainShapeFactory = std::unique_ptr<TerrainShape> (*)(std::uint32_t seed, const Params& params);
// (red, green, blue), each 0..1.
using TerrainColour = Vec3 (*)(const TerrainSample& sample, const Params& params);

// A mesh description made by a generator: the same params and variant always give the same mesh.
using MeshGenerator = MeshBuilder (*)(const Params& params, std::uint32_t variant);

// --- chart painters and editor tools (run by the map editor and chart baking only) ---

// RGBA pixels, one u32 per pixel with red in the lowest byte.
using ChartImage = std::vector<std::uint32_t>;
using ChartPainter = ChartImage (*)(const ChartGrid& grid, const Params& params);

// What the editor hands a tool.
struct ToolView {
    const grid::Ground* ground = nullptr;  // the map's ground
    std::uint32_t seed = 0;
};
// The new objects to place.
using EditorTool = std::vector<MapObject> (*)(const ToolView& view, const Params& params);

// --- interface scripts ---

using UiHandlerFunction = void (*)(UiScriptContext& ctx);
using UiFrameFunction = void (*)(UiScriptContext& ctx, float dt);

struct UiHandler {
    std::string_view name = {};  // screens call a handler by this exact name
    UiHandlerFunction function = nullptr;
};

}  // namespace korvale
