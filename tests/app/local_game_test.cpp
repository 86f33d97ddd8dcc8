// The local game through the in-process host: it joins within the warm-up, the line conditions pick
// the line and the host world's history, and keys held in the play step move the walker.

#include "app/local_game.h"

#include "app/app.h"
#include "tests/app/bundled_game.h"
#include "renderer/frame_uniforms.h"
#include "ui/layout/layout.h"
#include "ui/media/ui_media.h"

#include "anim_graph/anim_graph_asset.h"
#include "assets/content_scan.h"
#include "behaviour_tree/behaviour_tree.h"
#include "game/host/host.h"
#include "game/quests/quests.h"
#include "game/world/step.h"
#include "game/world/world.h"
#include "code/registry.h"
#include "mesh_asset/mesh_asset.h"
#include "particles/particle_effect.h"
#include "ui/runtime/runtime.h"
#include "ui/screen.h"

#include "../audio/fake_output.h"
#include "tests/support/named_actors.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <thread>

namespace korvale {
namespace {

Game dunes_game(LineConditions line = {}) {
    Game game = app_test::bundled_game();
    game.settings.network_sim = line;
    return game;
}

std::optional<Vec3> walker_position(const Game& game) {
    const std::optional<MotionSample> motion = game.world().player_motion(game.player_id);
    if (!motion) return std::nullopt;
    return motion->position;
}

TEST(LocalGame, TheInProcessLineJoinsWithinTheWarmUp) {
    Game game = dunes_game();
    game.state.status_text = "an old text";
    start_local(game);
    ASSERT_TRUE(game.state.connection.has_value());
    EXPECT_TRUE(game.state.connection->local);
    EXPECT_TRUE(game.state.connection->joined());
    ASSERT_NE(game.local_host(), nullptr);
    EXPECT_TRUE(game.local_host()->local);
    EXPECT_TRUE(game.state.status_text.empty());
    EXPECT_TRUE(game.world().happenings.empty());
}

TEST(LocalGame, LineConditionsPickTheLineAndTheHistory) {
    struct Case {
        const char* name;
        LineConditions line;
        float rewind_ms;
        float history_hz;
        bool simulated;
        float rewind_window;
        float history_period;
    };
    const World defaults;
    const Case cases[] = {
        {"no conditions", {0.0f, 0.0f, 0.0f}, 500.0f, 20.0f, false, defaults.rewind_window, defaults.history_period},
        {"negative counts as unset", {-5.0f, -1.0f, -0.5f}, 500.0f, 20.0f, false, defaults.rewind_window,
         defaults.history_period},
        {"a delay", {40.0f, 0.0f, 0.0f}, 500.0f, 20.0f, true, 0.5f, 1.0f / 20.0f},
        {"history 0 and a negative rewind", {0.0f, 0.0f, 0.1f}, -30.0f, 0.0f, true, 0.0f, 1.0f / 5.0f},
        {"history 5000", {0.0f, 5.0f, 0.0f}, 0.0f, 5000.0f, true, 0.0f, 1.0f / 1000.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game game = dunes_game(c.line);
        game.settings.rewind_ms = c.rewind_ms;
        game.settings.history_hz = c.history_hz;
        start_local(game);
        ASSERT_TRUE(game.state.connection.has_value());
        EXPECT_EQ(game.state.connection->local, !c.simulated);
        ASSERT_NE(game.local_host(), nullptr);
        EXPECT_EQ(game.local_host()->local, !c.simulated);
        EXPECT_FLOAT_EQ(game.local_host()->world.rewind_window, c.rewind_window);
        EXPECT_FLOAT_EQ(game.local_host()->world.history_period, c.history_period);
    }
}

TEST(LocalGame, ASimulatedLineThatCannotBeMadeFallsBackToTheInProcessLine) {
    Game game = dunes_game(LineConditions{40.0f, 0.0f, 0.0f});
    // Without the map's entry its content fingerprint cannot be made.
    std::erase_if(game.world().content.entries, [](const ContentEntry& e) { return e.kind == ContentKind::Map; });
    testing::internal::CaptureStderr();
    start_local(game);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.rfind("network simulation: ", 0), 0u) << printed;
    ASSERT_TRUE(game.state.connection.has_value());
    EXPECT_TRUE(game.state.connection->local);
    ASSERT_NE(game.local_host(), nullptr);
    EXPECT_TRUE(game.local_host()->local);
}

TEST(LocalGame, HoldingThrottleForTwoSecondsWalks) {
    Game game = dunes_game();
    start_local(game);
    ASSERT_TRUE(game.state.connection && game.state.connection->joined());
    const Input idle;
    for (int i = 0; i < 30; ++i) play::step(game, 1.0f / 60.0f, idle);
    const std::optional<KeyBindings> bindings = play::effective_bindings(game);
    ASSERT_TRUE(bindings.has_value());
    ASSERT_FALSE(bindings->throttle.empty());
    const std::optional<Vec3> start = walker_position(game);
    ASSERT_TRUE(start.has_value());

    Input held;
    held.keys_held.insert(bindings->throttle.front());
    for (int i = 0; i < 120; ++i) play::step(game, 1.0f / 60.0f, held);
    const std::optional<Vec3> end = walker_position(game);
    ASSERT_TRUE(end.has_value());
    const Vec3 moved = *end - *start;
    EXPECT_GE(glm::length(Vec2(moved.x, moved.z)), 2.0f) << "from " << start->x << ", " << start->z;

    // The host's copy of the walker follows the client's reports.
    const Host* host = game.local_host();
    ASSERT_NE(host, nullptr);
    const std::optional<MotionSample> there = host->world.player_motion(0);
    if (there) {
        const Vec3 apart = there->position - *end;
        RecordProperty("host_apart_m", std::to_string(glm::length(apart)));
    }
}

Input holding_throttle(const Game& game) {
    Input held;
    const std::optional<KeyBindings> bindings = play::effective_bindings(game);
    EXPECT_TRUE(bindings.has_value() && !bindings->throttle.empty());
    if (bindings && !bindings->throttle.empty()) held.keys_held.insert(bindings->throttle.front());
    return held;
}

// The camera's compass yaw (radians, about +Y from +Z) and the walker's heading yaw.
float yaw_of(Vec3 v) { return std::atan2(v.x, v.z); }

float yaw_apart(float a, float b) { return std::abs(std::remainder(a - b, 2.0f * std::numbers::pi_v<float>)); }

// Looking round while standing, then walking or strafing: the view stays where the mouse put it and
// a forward walk turns the walker to the view instead of the view after the walker. The mouse turn is
// followed by three idle seconds, longer than the camera's recenter time, before the keys go down.
TEST(LocalGame, WalkingAfterLookingRoundKeepsTheViewWhereTheMousePutIt) {
    struct Case {
        const char* name;
        KeyList KeyBindings::*keys;
        bool faces_the_view;  // a forward walk ends facing the view; a strafe leads with its side
    };
    const Case cases[] = {
        {"forward", &KeyBindings::throttle, true},
        {"strafe right", &KeyBindings::steer_right, false},
        {"strafe left", &KeyBindings::steer_left, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game game = dunes_game();
        start_local(game);
        ASSERT_TRUE(game.state.connection && game.state.connection->joined());
        const std::optional<KeyBindings> bindings = play::effective_bindings(game);
        ASSERT_TRUE(bindings.has_value() && !((*bindings).*c.keys).empty());
        for (int i = 0; i < 30; ++i) play::step(game, 1.0f / 60.0f, Input{});
        const float spawned = yaw_of(game.camera.look_direction);

        Input look;
        look.mouse_motion = Vec2(-20.0f, 0.0f);  // 200 units over ten frames
        for (int i = 0; i < 10; ++i) play::step(game, 1.0f / 60.0f, look);
        for (int i = 0; i < 180; ++i) play::step(game, 1.0f / 60.0f, Input{});
        const float looked = yaw_of(game.camera.look_direction);
        ASSERT_GT(yaw_apart(looked, spawned), 0.3f) << "the mouse turned the view";
        const std::optional<Vec3> start = walker_position(game);
        ASSERT_TRUE(start.has_value());

        Input held;
        held.keys_held.insert(((*bindings).*c.keys).front());
        float drift = 0.0f;  // the most the view strayed from the mouse's yaw while the key was held
        for (int i = 0; i < 120; ++i) {
            play::step(game, 1.0f / 60.0f, held);
            drift = std::max(drift, yaw_apart(yaw_of(game.camera.look_direction), looked));
        }
        EXPECT_LT(drift, 0.03f) << "while the key was held";
        const Vec3 moved = *walker_position(game) - *start;
        EXPECT_GT(glm::length(Vec2(moved.x, moved.z)), 2.0f) << "the walker went somewhere";
        for (int i = 0; i < 60; ++i) play::step(game, 1.0f / 60.0f, Input{});
        EXPECT_LT(yaw_apart(yaw_of(game.camera.look_direction), looked), 0.03f) << "after the keys are up";
        if (c.faces_the_view) {
            const std::optional<MotionSample> motion = game.world().player_motion(game.player_id);
            ASSERT_TRUE(motion.has_value());
            EXPECT_LT(yaw_apart(yaw_of(motion->heading), looked), 0.05f) << "the walker faces the view";
        }
    }
}

TEST(LocalGame, APauseScreenFreezesALocalGame) {
    Game game = dunes_game();
    game.ui = std::make_unique<UiRuntime>(nullptr, [](std::string_view name) { return code::find_ui_script(name); });
    start_local(game);
    for (int i = 0; i < 10; ++i) play::step(game, 1.0f / 60.0f, Input{});
    (void)open_screen(game, "PauseMenu");
    ASSERT_TRUE(game.ui->any_screen_pauses_game());
    const std::optional<Vec3> before = walker_position(game);
    ASSERT_TRUE(before.has_value());
    const std::uint32_t host_frame = game.local_host()->frame_number;
    const float ticks = game.effects.tick_time;
    const Vec3 eye = game.camera.eye;
    game.ui_presses.push_back(UiPress{UiPress::Kind::interact, ""});
    const Input held = holding_throttle(game);
    for (int i = 0; i < 30; ++i) play::step(game, 1.0f / 60.0f, held);
    EXPECT_EQ(*walker_position(game), *before);
    EXPECT_EQ(game.local_host()->frame_number, host_frame);
    EXPECT_EQ(game.effects.tick_time, ticks);
    EXPECT_EQ(game.camera.eye, eye);
    EXPECT_TRUE(game.ui_presses.empty());  // the frame's presses are lost
}

TEST(LocalGame, FramesRunAtMostSixEffectTicks) {
    Game game = dunes_game();
    start_local(game);
    // 0.2 s counts 0.1 s: six ticks, and what is left is under one tick.
    play::step(game, 0.2f, Input{});
    EXPECT_LT(game.effects.tick_time, 1.0f / 60.0f);
    // 0.01 s after an empty accumulator runs none and keeps the time.
    game.effects.tick_time = 0.0f;
    play::step(game, 0.01f, Input{});
    EXPECT_FLOAT_EQ(game.effects.tick_time, 0.01f);
}

TEST(LocalGame, TheBundledSoundsPlayFromDiskWhileWalking) {
    Game game = dunes_game();
    auto device = std::make_shared<audio::testing::FakeDevice>();
    device->config = audio_out::OutputConfig{};
    game.audio = std::make_unique<audio::Audio>(std::make_unique<audio::testing::FakeOutput>(device));
    game.audio->register_sounds(game.world().content.entries);
    start_local(game);
    for (int i = 0; i < 10; ++i) play::step(game, 1.0f / 60.0f, Input{});
    game.audio->mixer().lock()->target_level = 1.0f;  // the frame render sets it while a game is played
    game.audio->mixer().lock()->level = 1.0f;
    const Input held = holding_throttle(game);
    float loudest = 0.0f;
    for (int i = 0; i < 120; ++i) {
        play::step(game, 1.0f / 60.0f, held);
        // What the frame render does first.
        const Camera seen = game.camera.camera(game.world());
        game.audio->set_listener(audio::listener_from_camera(seen.eye, seen.look_at));
        for (int pull = 0; pull < 100 && !device->stream_open; ++pull)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (const float sample : device->pull(800)) loudest = std::max(loudest, std::abs(sample));
    }
    EXPECT_TRUE(device->stream_open);
    EXPECT_FALSE(game.audio->looping_voices().empty());  // the wind
    EXPECT_GT(loudest, 0.001f);
}

TEST(LocalGame, AnUnknownMapChangesNothing) {
    Game game = dunes_game();
    start_local(game);
    const std::filesystem::path map = game.world().map_path;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(carry_out_actions(game, {GameAction{GameAction::EnterWorld{"Nowhere"}}}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no map 'Nowhere' in content/Maps\n");
    EXPECT_EQ(game.world().map_path, map);
    EXPECT_TRUE(game.state.connection.has_value());
}

TEST(LocalGame, AMapThatFailsToLoadSaysSoAndOffersTheWayBack) {
    Game game = dunes_game();
    start_local(game);
    const std::filesystem::path broken = std::filesystem::temp_directory_path() / "korvale_broken.map.ron";
    {
        std::FILE* f = std::fopen(broken.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("(objects: [", f);
        std::fclose(f);
    }
    game.world().content.entries.push_back(ContentEntry{.path = broken, .name = "Broken", .kind = ContentKind::Map});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(carry_out_actions(game, {GameAction{GameAction::EnterWorld{"Broken"}}}));
    const std::string printed = testing::internal::GetCapturedStderr();
    std::filesystem::remove(broken);
    EXPECT_FALSE(game.state.connection.has_value());
    ASSERT_FALSE(printed.empty());
    const std::string error = printed.substr(0, printed.find('\n'));
    EXPECT_EQ(game.state.status_text, error + "\n\nEsc: back");
}

// The shell's frame over the bundled walker and its HUD, without a window: events into the input,
// the interface step, the cursor, the play step, the input's reset and the render's layout.
struct ShellFrames {
    std::unique_ptr<UiMedia> media;  // before the game: its interface borrows the media
    Game game = dunes_game();
    CursorHold cursor;
    Input input;
    UiFrameSource source{.window_size = {1280, 720}, .low_size = {640, 360}};

    ShellFrames() {
        media = std::make_unique<UiMedia>(game.world().content.entries);
        game.ui = std::make_unique<UiRuntime>(media.get(), [](std::string_view name) { return code::find_ui_script(name); });
        start_local(game);
        EXPECT_FALSE(carry_out_actions(game, sync_listed_screens(game)));
    }
    void feed(const window::Event& event) { (void)feed_input(event, input, cursor, game.ui->is_typing()); }
    void press_key(InputCode code) {
        for (const bool down : {true, false}) {
            window::KeyEvent key;
            key.code = code;
            key.pressed = down;
            feed(window::event::Key{key});
            frame();
        }
    }
    void frame() {
        const Camera seen = game.camera.camera(game.world());
        EXPECT_FALSE(carry_out_actions(game, update_interface(game, cursor, input, 1.0f / 60.0f, seen, source)));
        cursor.follow_frame(game.ui->any_screen_takes_input() || game.ui->any_screen_pauses_game() || input.alt_held(),
                            false);
        play::step(game, 1.0f / 60.0f, input);
        input.reset_frame();
        // The render lays the screens out for the next frame's hovering and clicks.
        game.ui->layout_screens(UiFrame::from_window(source, game.settings.window_height, game.settings.ui_resolution));
    }
    // Types the text one key at a time, each key a frame down and a frame up.
    void type(std::string_view text) {
        for (const char c : text) {
            for (const bool down : {true, false}) {
                window::KeyEvent key;
                // The letters' own keys (the key table counts from A = 1), the space bar, and one key
                // bound to nothing for the rest.
                key.code = c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(1 + c - 'a') : c == ' ' ? code::space : 60;
                key.text = down ? std::string(1, c) : std::string();
                key.character = static_cast<char32_t>(c);
                key.pressed = down;
                feed(window::event::Key{key});
                frame();
            }
        }
    }
    // The texts the chat block shows, oldest first.
    std::vector<std::string> chat_shown() const {
        std::vector<std::string> out;
        for (const OpenScreen& s : game.ui->screens) {
            if (s.name != "Chat") continue;
            for (int k = 0; k < 10; ++k) {
                const auto path = Element::find_path(s.live, "Line_" + std::to_string(k));
                const Element* e = path ? Element::at_path(s.live, *path) : nullptr;
                if (e && e->visible) out.push_back(std::get<TextProps>(e->kind).text);
            }
        }
        return out;
    }
    // Where an element of an open screen lies, in window pixels.
    std::optional<glm::vec2> where(std::string_view screen, std::string_view element) const {
        for (const OpenScreen& s : game.ui->screens) {
            if (s.name != screen) continue;
            const std::optional<UiPlacement> p = s.element_layout(element);
            if (!p) return std::nullopt;
            const std::array<float, 2> c = p->centre();
            return glm::vec2(c[0], c[1]) / s.mouse_factor;
        }
        return std::nullopt;
    }
    void click_at(glm::vec2 point) {
        feed(window::event::CursorMoved{point.x, point.y});
        for (const bool down : {true, false}) {
            feed(window::event::Button{.button = window::MouseButton::left, .pressed = down});
            frame();
        }
    }
};

// The walker's inventory key (I) opens and closes its inventory screen.
TEST(LocalGame, TheInventoryKeyOpensAndClosesTheWalkersInventory) {
    ShellFrames shell;
    shell.frame();
    const std::optional<KeyBindings> bindings = play::effective_bindings(shell.game);
    ASSERT_TRUE(bindings.has_value());
    constexpr InputCode key_i = 9;  // the key table counts from A = 1
    ASSERT_EQ(bindings->inventory.size(), 1u);
    ASSERT_EQ(bindings->inventory.front(), key_i);
    shell.press_key(key_i);
    EXPECT_TRUE(shell.game.ui->is_screen_open("Inventory"));
    shell.press_key(key_i);
    EXPECT_FALSE(shell.game.ui->is_screen_open("Inventory"));
}

// The slot paths of the screen's Slot elements, depth first.
void collect_slot_paths(const std::vector<Element>& elements, std::vector<std::string>& out) {
    for (const Element& e : elements) {
        if (const auto* slot = std::get_if<SlotProps>(&e.kind)) out.push_back(slot->slot);
        collect_slot_paths(e.children, out);
    }
}

// The walker starts dressed: pack on the back, belt with pouch and purse, rifle in hand, its rounds in
// the pack, dressings, chart and compass in the first three quickslots, and scrap in the purse; the
// start text puts everything where it says, and every slot the Inventory screen shows opens.
TEST(LocalGame, TheWalkerStartsWithItsGearInPlace) {
    Game game = dunes_game();
    testing::internal::CaptureStderr();
    start_local(game);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed.find("inventory start"), std::string::npos) << printed;
    ASSERT_NE(game.local_host(), nullptr);
    const World& world = game.local_host()->world;
    const Actor* walker = world.player_actor(game.player_id);
    ASSERT_TRUE(walker != nullptr && walker->inventory);
    const SlotList& slots = walker->inventory->slots;
    const ItemCatalogue& catalogue = *world.item_catalogue;

    struct Case {
        const char* path;
        const char* item;  // null: the slot is there and empty
        std::uint32_t count;
    };
    // Of the 96 rounds it starts with, the rifle came up with a full magazine of 32.
    const Case cases[] = {
        {"back", "Backpack", 1},   {"belt", "Belt", 1},       {"belt/0", "Pouch", 1},   {"belt/1", "Purse", 1},
        {"main_hand", "Rifle", 1}, {"back/0", "Ammo9mm", 96 - 32}, {"quick/0", "MedRoll", 2}, {"quick/1", "Chart", 1},
        {"quick/2", "Compass", 1}, {"quick/3", nullptr, 0},   {"back/1", nullptr, 0},    {"back/7", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(Inventory::resolve_path(slots, catalogue, c.path).has_value());
        const ItemStack* stack = Inventory::stack_at(slots, catalogue, c.path);
        if (c.item == nullptr) {
            EXPECT_EQ(stack, nullptr);
            continue;
        }
        ASSERT_NE(stack, nullptr);
        EXPECT_EQ(stack->item, c.item);
        EXPECT_EQ(stack->count, c.count);
    }
    EXPECT_EQ(Inventory::quickslot_paths(slots, catalogue),
              (std::vector<std::string>{"belt/0/0", "belt/0/1", "belt/0/2", "belt/0/3"}));
    const ItemStack* purse = Inventory::stack_at(slots, catalogue, "belt/1");
    ASSERT_NE(purse, nullptr);
    EXPECT_EQ(purse->money, 15.0f);
    ASSERT_NE(walker->inventory->wielded(), nullptr);
    EXPECT_EQ(walker->inventory->wielded()->item, "Rifle");

    // The chart and the compass open screens the bundled content has.
    for (const char* item : {"Chart", "Compass"}) {
        SCOPED_TRACE(item);
        const ItemClass* c = catalogue.find_item(item);
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(world.content.ui_screens.contains(c->hold_screen)) << c->hold_screen;
    }

    // The fighters built on the walker's rig (the convoy's crews) carry only their rifles and rounds.
    std::size_t others = 0;
    for (const Actor& a : world.actors.actors()) {
        if (a.gone || !a.inventory || &a == walker) continue;
        ++others;
        SCOPED_TRACE(world.objects[a.object].name);
        for (const char* gear : {"Backpack", "Belt", "Chart", "Compass"})
            EXPECT_EQ(inventory::count_named(a.inventory->slots, gear), 0u) << gear;
    }
    EXPECT_GT(others, 0u);

    const auto screen = world.content.ui_screens.find("Inventory");
    ASSERT_NE(screen, world.content.ui_screens.end());
    std::vector<std::string> shown;
    collect_slot_paths(screen->second->elements, shown);
    EXPECT_EQ(shown.size(), 10u + 8u + 4u + 2u);  // the equipment, the pack's, the quickslots, the belt's hooks
    for (const std::string& path : shown) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(Inventory::resolve_path(slots, catalogue, path).has_value());
    }
}

// The convoy escort's pay, the bonus too, goes into what the walker carries: the dressings and rounds
// into its gear, the scrap into its purse; nothing is laid on the ground.
TEST(LocalGame, TheEscortsPayIsCarriedNotDropped) {
    Game game = dunes_game();
    start_local(game);
    ASSERT_NE(game.local_host(), nullptr);
    Host& host = *game.local_host();
    World& world = host.world;
    Player* player = world.player(game.player_id);
    ASSERT_NE(player, nullptr);
    Actor* walker = world.actors.get(player->actor);
    ASSERT_TRUE(walker != nullptr && walker->inventory);
    const Actor* dispatcher = named_actors::actor_named(world, "Yard_Dispatcher");
    ASSERT_NE(dispatcher, nullptr);
    const Vec3 beside = world.actor_motion_at(*dispatcher, 1.0f).position + Vec3(1.2f, 0.0f, 0.0f);
    for (ActorModule& m : walker->modules) m.module->place_at(beside, 0.0f);

    const auto lying_items = [&] {
        std::size_t n = 0;
        for (const WorldObject& o : world.objects) n += !o.gone && o.item_stack ? 1 : 0;
        return n;
    };
    const auto scrap = [&] {
        const ItemStack* purse = Inventory::stack_at(walker->inventory->slots, *world.item_catalogue, "belt/1");
        return purse == nullptr ? 0.0f : purse->money;
    };
    const std::size_t lying_before = lying_items();
    const float scrap_before = scrap();
    std::map<std::string, std::uint32_t> before = quests::carried_items(*walker->inventory);

    player->quests["ConvoyEscort"] = Progress{
        .goals = {{"set_out", 1}, {"arrive", 1}, {"fill", 1}, {"home", 1}, {"raiders", 9}},
        .stage = Progress::Stage::done};
    host.quest_request(game.player_id, Request::Kind::quest_hand_in, "ConvoyEscort");
    EXPECT_EQ(player->notice.text, "Riding shotgun: +60 scrap, +64 Ammo9mm, +100 exp, +40 scrap, +2 MedRoll, +50 exp");
    EXPECT_FALSE(player->quests.contains("ConvoyEscort"));

    walker = world.actors.get(player->actor);
    std::map<std::string, std::uint32_t> after = quests::carried_items(*walker->inventory);
    EXPECT_EQ(after["MedRoll"], before["MedRoll"] + 2);
    EXPECT_EQ(after["Ammo9mm"], before["Ammo9mm"] + 64);
    EXPECT_EQ(scrap(), scrap_before + 100.0f);
    EXPECT_EQ(lying_items(), lying_before);
    // The dressings join the ones in the first quickslot, the rounds the ones in the pack.
    const ItemStack* quick = Inventory::stack_at(walker->inventory->slots, *world.item_catalogue, "quick/0");
    ASSERT_NE(quick, nullptr);
    EXPECT_EQ(quick->count, before["MedRoll"] + 2);
}

// The chart's and the compass's quickslot keys hold them out with their screens open, through the
// in-process host and back; used again, each is put away and its screen closes. One in each hand,
// both are out at once, and then the compass's needle lies on the chart.
TEST(LocalGame, TheChartAndCompassQuickslotsHoldThemOutAndPutThemAway) {
    ShellFrames shell;
    shell.frame();
    const std::optional<KeyBindings> bindings = play::effective_bindings(shell.game);
    ASSERT_TRUE(bindings.has_value());
    ASSERT_GE(bindings->quickslots.size(), 3u);
    const InputCode chart = bindings->quickslots[1];
    const InputCode compass = bindings->quickslots[2];
    // Frames until both screens are as wanted, at most a second of them (the request goes to the
    // host and the held-out list comes back in its state).
    const auto settle = [&](bool map_open, bool compass_open) {
        for (int i = 0; i < 60; ++i) {
            if (shell.game.ui->is_screen_open("MapView") == map_open &&
                shell.game.ui->is_screen_open("CompassView") == compass_open)
                return true;
            shell.frame();
        }
        return false;
    };
    ASSERT_TRUE(settle(false, false)) << "the walker starts holding nothing out";

    struct Step {
        const char* name;
        InputCode key;
        bool map_open;
        bool compass_open;
    };
    const Step steps[] = {
        {"the chart out", chart, true, false},
        {"the chart away", chart, false, false},
        {"the compass out", compass, false, true},
        {"the chart out beside it", chart, true, true},
        {"the compass away", compass, true, false},
        {"the chart away again", chart, false, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        shell.press_key(step.key);
        ASSERT_TRUE(settle(step.map_open, step.compass_open))
            << "waited a second for MapView " << (step.map_open ? "open" : "closed") << " and CompassView "
            << (step.compass_open ? "open" : "closed");
        const Actor* walker = shell.game.world().player_actor(shell.game.player_id);
        ASSERT_NE(walker, nullptr);
        EXPECT_EQ(walker->held_out.size(), (step.map_open ? 1u : 0u) + (step.compass_open ? 1u : 0u));
        // With both out, the compass's needle lies on the middle of the chart in the hand.
        const std::optional<glm::vec2> needle = shell.where("CompassView", "MapNeedle");
        EXPECT_EQ(needle.has_value(), step.map_open && step.compass_open);
        if (needle) {
            const std::optional<glm::vec2> sheet = shell.where("MapView", "HeldSheet");
            ASSERT_TRUE(sheet.has_value());
            EXPECT_NEAR(needle->x, sheet->x, 1.0f);
            EXPECT_NEAR(needle->y, sheet->y, 1.0f);
        }
    }
}

// The first quickslot's dressings: at full health its key does nothing; hurt, it heals the walker by
// 40 and one dressing is gone.
TEST(LocalGame, TheDressingsQuickslotHealsAHurtWalkerAndUsesOneUp) {
    ShellFrames shell;
    shell.frame();
    const std::optional<KeyBindings> bindings = play::effective_bindings(shell.game);
    ASSERT_TRUE(bindings.has_value());
    ASSERT_FALSE(bindings->quickslots.empty());
    World& world = shell.game.local_host()->world;
    const auto walker = [&] { return world.actors.get(world.player(shell.game.player_id)->actor); };
    const auto health = [&] {
        NamedValues v;
        modules::every(walker()->modules, [&](const ModuleRuntime& m) { m.values(v); });
        return v.contains("health") ? v.at("health") : -1.0f;
    };
    const auto dressings = [&] {
        const ItemStack* s = Inventory::stack_at(walker()->inventory->slots, *world.item_catalogue, "quick/0");
        return s != nullptr && s->item == "MedRoll" ? s->count : 0u;
    };
    ASSERT_EQ(health(), 100.0f);
    ASSERT_EQ(dressings(), 2u);

    shell.press_key(bindings->quickslots[0]);
    for (int i = 0; i < 10; ++i) shell.frame();  // a hurt walker's dressing is used within the key press
    EXPECT_EQ(health(), 100.0f);
    EXPECT_EQ(dressings(), 2u);

    const Vec3 at = world.actor_motion_at(*walker(), 1.0f).position;
    world::apply_hits(world, {Hit{.target = walker()->index,
                                  .damage = Damage{.kind = net_state::NameInterner::intern("blast"),
                                                   .amount = 50.0f,
                                                   .point = at,
                                                   .direction = Vec3(0.0f, -1.0f, 0.0f)}}});
    ASSERT_EQ(health(), 50.0f);
    shell.press_key(bindings->quickslots[0]);
    for (int i = 0; i < 60 && dressings() == 2u; ++i) shell.frame();
    EXPECT_EQ(dressings(), 1u) << "waited a second for the host to use a dressing";
    EXPECT_EQ(health(), 90.0f);
}

// With the cursor let go (Escape), a click on the HUD's BAG presses BAG and is not taken for mouse
// look; a click into the bare game view takes the cursor back.
TEST(LocalGame, AClickOnAControlPressesItAndLeavesTheCursorFree) {
    ShellFrames shell;
    shell.frame();
    ASSERT_TRUE(shell.game.ui->is_screen_open("Hud"));
    ASSERT_TRUE(shell.cursor.grabbed) << "the bare game holds the cursor for mouse look";
    shell.cursor.release_cursor();
    shell.frame();
    const std::optional<glm::vec2> bag = shell.where("Hud", "Open");
    ASSERT_TRUE(bag.has_value());

    shell.click_at(*bag);
    EXPECT_TRUE(shell.game.ui->is_screen_open("Inventory"));
    EXPECT_FALSE(shell.cursor.grabbed);
    EXPECT_TRUE(shell.cursor.released);

    shell.press_key(9);  // I closes the inventory; the cursor stays let go
    ASSERT_FALSE(shell.game.ui->is_screen_open("Inventory"));
    EXPECT_FALSE(shell.cursor.grabbed);
    shell.click_at({40.0f, 360.0f});  // the sand at the window's left edge, no control there
    shell.frame();
    EXPECT_TRUE(shell.cursor.grabbed);
    EXPECT_FALSE(shell.cursor.released);
}

TEST(LocalGame, QuitAsksTheLoopToEnd) {
    Game game = dunes_game();
    EXPECT_TRUE(carry_out_actions(game, {GameAction{GameAction::Quit{}}}));
}

// The chat line in a local game: the talk key opens it, "/s hello" and Enter say it, and the host's
// line comes back into the chat block under the player's name; "/p hi" without a party gets the
// host's answer.
TEST(LocalGame, TheChatLineSaysALineAndTheHostsAnswerShows) {
    ShellFrames shell;
    shell.game.settings.chat_hud = "Chat";  // as the bundled project names them
    shell.game.settings.chat_talk = "ChatLine";
    shell.frame();
    ASSERT_TRUE(shell.game.ui->is_screen_open("Chat"));
    const std::optional<KeyBindings> bindings = play::effective_bindings(shell.game);
    ASSERT_TRUE(bindings.has_value() && !bindings->chat.empty());
    struct Case {
        const char* typed;
        std::string shown;
    };
    // The host names the local player as its world does.
    const std::string name = shell.game.local_host()->player_name(0);
    ASSERT_FALSE(name.empty());
    const Case cases[] = {{"/s hello", name + " says: hello"}, {"/p hi", "You aren't in a party."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        shell.press_key(bindings->chat.front());
        ASSERT_TRUE(shell.game.ui->is_screen_open("ChatLine"));
        shell.type(c.typed);
        shell.press_key(code::enter);

        EXPECT_FALSE(shell.game.ui->is_screen_open("ChatLine"));
        // The line goes to the host and back over the in-process link: a few frames at most.
        for (int i = 0; i < 120 && (shell.chat_shown().empty() || shell.chat_shown().back() != c.shown); ++i)
            shell.frame();
        ASSERT_FALSE(shell.chat_shown().empty()) << "waited 120 frames for the host's line";
        EXPECT_EQ(shell.chat_shown().back(), c.shown);
    }
}

}  // namespace
}  // namespace korvale
