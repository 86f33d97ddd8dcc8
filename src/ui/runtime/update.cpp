// The per-frame update: its steps in order, each a function of one frame's pass.

#include "ui/runtime/update.h"

#include <algorithm>

namespace korvale {

namespace {

void append(std::vector<GameAction>& to, std::vector<GameAction> from) {
    for (GameAction& a : from) to.push_back(std::move(a));
}

bool key_pressed(const std::optional<KeyBindings>& bindings, const KeyList KeyBindings::*list, const Input& input) {
    if (!bindings) return false;
    for (const InputCode c : (*bindings).*list)
        if (input.just_pressed(c)) return true;
    return false;
}

// One frame's update: what its steps read, and the game actions they collect in order.
struct UpdatePass {
    UiRuntime& ui;
    UiGameSide& side;
    UiFrameInputs& in;
    SharedValues& shared;
    bool in_play = false;  // joined, with an actor of the player's
    std::vector<GameAction> actions = {};
    UiCommands pushed = {};                   // what input and the scripts push this frame
    std::optional<GameAction> captured = {};  // the binding a key capture ended with this frame

    UiGameView& view() { return side.view; }
    const ProjectSettings& settings() const { return in.settings; }
    const Input& input() const { return in.input; }
    bool pressed(const KeyList KeyBindings::*list) const { return key_pressed(in.bindings, list, in.input); }

    void add(std::vector<GameAction> more) { append(actions, std::move(more)); }
    void open_now(std::string_view name) { add(ui.open_screen_now(name, in.defs, shared)); }
    void close_now(std::string_view name) { add(ui.close_screen_now(name, in.defs, shared)); }
    void open_with(std::string screen, Values values) {
        std::vector<UiCommand> list;
        list.emplace_back(UiCommand::OpenScreenWith{std::move(screen), std::move(values)});
        ui.process_commands(std::move(list), in.defs, shared, actions);
    }
    // Opens or closes a situation's screen so that it is open exactly while `wanted`.
    void keep_open(const std::string& name, bool wanted) {
        if (name.empty()) return;
        const bool open = ui.is_screen_open(name);
        if (wanted && !open) open_now(name);
        else if (!wanted && open) close_now(name);
    }
    void toggle(const std::string& name) {
        if (ui.is_screen_open(name)) close_now(name);
        else open_now(name);
    }
};

// The mouse position the scripts read.
void copy_mouse(UpdatePass& p) {
    p.ui.frame.mouse.reset();
    if (p.input().cursor) p.ui.frame.mouse = std::array<float, 2>{p.input().cursor->x, p.input().cursor->y};
}

// The game's bound values become the frame's; a changed list of the situation's screens is synced.
void show_bound_values_and_listed_screens(UpdatePass& p) {
    p.ui.frame.bound = std::move(p.view().bound);
    if (p.view().listed_screens != p.side.listed_screens)
        p.add(p.ui.sync_listed_screens(p.side.listed_screens, std::move(p.view().listed_screens), p.in.defs, p.shared));
}

// One instance of the name tag screen per tag the game shows.
void show_name_tags(UpdatePass& p) {
    const std::string& screen = p.settings().nametag_screen;
    if (screen.empty()) return;
    p.add(p.ui.sync_keyed_screens(KeyedKind::name_tag, screen, std::move(p.view().name_tags), p.in.defs, p.shared));
}

// Whether a key of the player's may open its screen now: no screen takes input, and none that covers
// the game (the title, the character screens, the pause menu) is open, so a press at the title opens
// nothing over it although the local game already plays behind it.
bool key_may_open(const UpdatePass& p) { return !p.ui.any_screen_takes_input() && !p.ui.any_screen_hides_huds(); }

// The quest HUD while in play, the quest log key, and quest talk at a giver that serves a quest.
void follow_quest_keys(UpdatePass& p) {
    const ProjectSettings& settings = p.settings();
    p.keep_open(settings.quest_hud, p.in_play);
    if (p.in_play && !settings.quest_log.empty() && !p.ui.is_typing() && p.pressed(&KeyBindings::quests)) {
        if (p.ui.is_screen_open(settings.quest_log)) p.close_now(settings.quest_log);
        else if (key_may_open(p)) p.open_now(settings.quest_log);
    }
    if (p.in_play && !settings.quest_talk.empty() && p.pressed(&KeyBindings::interact) && key_may_open(p) &&
        !p.view().seated && p.view().quest_giver) {
        p.ui.frame.talk_target = *p.view().quest_giver;
        if (p.in.presses) p.in.presses->push_back(UiPress{.kind = UiPress::Kind::interact});
        p.open_now(settings.quest_talk);
    }
}

// The quest state the scripts read, and one instance of the quest mark screen per mark the game shows.
void show_quest_marks(UpdatePass& p) {
    p.ui.frame.quests = p.in.quests;
    p.add(p.ui.sync_keyed_screens(KeyedKind::quest_mark, p.settings().quest_mark, std::move(p.view().quest_marks),
                                  p.in.defs, p.shared));
}

// The popups the play step queued, each opened with its values.
void open_popups(UpdatePass& p) {
    for (ScreenPopup& popup : p.in.popups) p.open_with(std::move(popup.screen), std::move(popup.values));
    p.in.popups.clear();
}

// The inventory key (not while the game pauses or the player types), the party HUD and the party key.
void follow_inventory_and_party_keys(UpdatePass& p) {
    const ProjectSettings& settings = p.settings();
    const std::string& inventory = p.view().inventory_screen;
    if (!inventory.empty() && p.pressed(&KeyBindings::inventory) && !p.ui.any_screen_pauses_game() && !p.ui.is_typing() &&
        (p.ui.is_screen_open(inventory) || !p.ui.any_screen_hides_huds()))
        p.toggle(inventory);
    p.keep_open(settings.party_hud, p.in.party.available);
    if (!p.in.party.available && !settings.party_screen.empty() && p.ui.is_screen_open(settings.party_screen))
        p.close_now(settings.party_screen);
    if (!settings.party_screen.empty() && !p.ui.is_typing() && p.pressed(&KeyBindings::party)) {
        if (p.ui.is_screen_open(settings.party_screen)) p.close_now(settings.party_screen);
        else if (p.in.party.available && key_may_open(p)) p.open_now(settings.party_screen);
    }
}

// The party and the new chat lines, the chat HUD while in play, and the chat key (its line opens last).
void follow_party_and_chat(UpdatePass& p) {
    const ProjectSettings& settings = p.settings();
    p.ui.party = p.in.party;
    for (ChatEntry& line : p.in.chat_lines) p.ui.chat.add_line(std::move(line));
    p.in.chat_lines.clear();
    p.keep_open(settings.chat_hud, p.in_play);
    p.ui.chat.typing = !settings.chat_talk.empty() && p.ui.is_screen_open(settings.chat_talk);
    p.side.chat_key = p.in_play && !settings.chat_talk.empty() && key_may_open(p) && p.pressed(&KeyBindings::chat);
}

// A right press on another player opens the player menu with its name and where it was pressed, as
// fractions of the game view.
void open_player_menu(UpdatePass& p) {
    const Input& input = p.input();
    const std::optional<std::string>& name = p.view().player_under_cursor;
    if (!input.right_pressed || p.ui.any_screen_takes_input() || p.settings().player_menu.empty() || !input.cursor ||
        !name || (p.in.cursor_grabbed && !input.alt_held()))
        return;
    const float w = static_cast<float>(std::max<std::uint32_t>(p.in.frame_source.window_size[0], 1));
    const float h = static_cast<float>(std::max<std::uint32_t>(p.in.frame_source.window_size[1], 1));
    const float u = input.cursor->x / w, v = input.cursor->y / h;
    const std::array<float, 4>& view = p.ui.frame.view_rect;
    Values values;
    values.set_text("name", *name);
    values.set_number("x", (u - view[0]) / std::max(view[2] - view[0], 0.000001f));
    values.set_number("y", (v - view[1]) / std::max(view[3] - view[1], 0.000001f));
    p.open_with(p.settings().player_menu, std::move(values));
}

// What the scripts read of the game: the nearby players, the inventory, the bindings and the chart.
void copy_for_scripts(UpdatePass& p) {
    UiFrameCopies& frame = p.ui.frame;
    frame.nearby_players = std::move(p.view().nearby_players);
    frame.inventory = std::move(p.view().inventory);
    frame.catalogue = std::move(p.view().catalogue);
    frame.bindings = p.in.bindings.value_or(KeyBindings::empty());
    frame.chart_image = p.in.chart_image;
}

// Lays the screens out for the frame's window and camera, and copies what the scripts read of both.
void lay_out(UpdatePass& p) {
    UiFrameCopies& frame = p.ui.frame;
    const Input& input = p.input();
    const UiFrame ui_frame =
        UiFrame::from_window(p.in.frame_source, p.settings().window_height, p.settings().ui_resolution);
    p.side.aim_cursor = p.in.cursor_free && p.view().has_actor && !p.view().seated;
    p.ui.layout_screens(ui_frame);
    frame.wheel = input.wheel;
    frame.any_press = false;
    for (InputCode c = code::first_key; c <= code::wheel_down && !frame.any_press; ++c)
        frame.any_press = input.just_pressed(c);
    frame.view_projection = ui_frame.camera;
    frame.view_rect = ui_frame.view_rect;
    frame.camera_forward = ui_frame.camera_forward;
}

// Pressed looks run out, the interface clock moves on, and a pile of unplayed sounds is dropped.
void run_clocks(UpdatePass& p) {
    for (OpenScreen& s : p.ui.screens) {
        if (!s.pressed) continue;
        s.pressed_left -= p.in.dt;
        if (!(s.pressed_left > 0.0f) && !s.press_origin) s.pressed.reset();
    }
    p.ui.frame.clock += p.in.dt;
    if (p.ui.sounds.size() > 64) p.ui.sounds.clear();
}

// A pending key capture takes its key, a drag whose screen no longer takes the mouse ends, and the
// frame's input flags start clear.
void start_input(UpdatePass& p) {
    p.captured = p.ui.capture_key(p.input());
    if (const std::optional<SlotDrag>& drag = p.ui.drag) {
        const bool source_open = std::any_of(p.ui.screens.begin(), p.ui.screens.end(), [&](const OpenScreen& s) {
            return s.name == drag->screen && (s.screen.takes_input || s.screen.takes_mouse);
        });
        if (!source_open) p.ui.drag.reset();
    }
    p.ui.frame.had_keyboard = p.ui.frame.took_mouse = p.ui.frame.consumed_click = false;
}

// The screen that takes the mouse under the cursor: the top-most with a focusable element there, else
// the top-most that takes the mouse at all.
std::optional<std::size_t> mouse_screen(const UiRuntime& ui, const Input& input) {
    std::optional<std::size_t> first;
    for (std::size_t i = ui.screens.size(); i-- > 0;) {
        if (!ui.screens[i].screen.takes_mouse) continue;
        if (!first) first = i;
        const float f = ui.screens[i].mouse_factor;
        if (ui.element_under(i, {input.cursor->x * f, input.cursor->y * f})) return i;
    }
    return first;
}

// Whether the screen opened during this update, by a key press or a click of this frame.
bool opened_this_frame(const UiRuntime& ui, std::size_t index) {
    return ui.screens[index].opened_frame == ui.frame_number;
}

// The frame's input goes to the top screen that takes input, else (with Alt held or the aim cursor
// shown) to the screen under the mouse; without either the mouse-only screens lose focus and press.
// A screen opened in this frame gets none of it: the press that opened it is not its input.
void pass_input(UpdatePass& p) {
    UiRuntime& ui = p.ui;
    const Input& input = p.input();
    if (const std::optional<std::size_t> top = ui.top_input_screen()) {
        if (!opened_this_frame(ui, *top))
            ui.frame.consumed_click = ui.keyboard_pass(*top, input, p.in.dt, p.pushed, p.shared);
        ui.frame.had_keyboard = true;
    } else if (input.cursor) {
        const std::optional<std::size_t> chosen = mouse_screen(ui, input);
        if (chosen && (input.alt_held() || p.side.aim_cursor) && !opened_this_frame(ui, *chosen)) {
            if (input.alt_held()) ui.frame.took_mouse = true;
            ui.frame.consumed_click = ui.screen_input(*chosen, input, p.pushed, p.shared);
        }
    }
    if (!ui.frame.took_mouse && !p.side.aim_cursor)
        for (OpenScreen& s : ui.screens)
            if (!s.screen.takes_input) {
                s.focus_path.reset();
                s.press_origin.reset();
            }
}

// Every screen's per-frame script function, then the text fields keep their carets in view.
void run_frame_scripts(UpdatePass& p) {
    for (std::size_t i = 0; i < p.ui.screens.size(); ++i) p.ui.call_handler(i, {}, true, p.in.dt, p.pushed, p.shared);
    for (std::size_t i = 0; i < p.ui.screens.size(); ++i)
        if (p.ui.screens[i].screen.takes_input) p.ui.scroll_text(i);
}

// The commands of input and scripts, after the key binding a capture ended with.
void carry_out_pushed(UpdatePass& p) {
    if (p.captured) p.actions.push_back(std::move(*p.captured));
    p.ui.process_commands(std::move(p.pushed.list), p.in.defs, p.shared, p.actions);
}

void open_chat_line(UpdatePass& p) {
    if (p.side.chat_key && key_may_open(p)) p.open_now(p.settings().chat_talk);
}

// A left click into the game view takes the hovered item within reach, or shows the too-far notice for
// 1.5 s; a click on nothing, or a right click, stops the freed cursor.
void click_into_game_view(UpdatePass& p) {
    const Input& input = p.input();
    const bool no_input_screen = !p.ui.frame.had_keyboard && !p.ui.any_screen_takes_input();
    if (input.left_pressed && no_input_screen && !p.ui.frame.consumed_click && !input.alt_held() &&
        !(p.in.cursor_grabbed && input.right_held)) {
        const std::optional<std::size_t> hovered = p.view().hovered_object;
        if (!hovered) {
            p.side.cursor_freed = false;
        } else if (p.view().hovered_in_reach) {
            if (p.in.queued_actions) p.in.queued_actions->push_back(items::Take{*hovered});
        } else {
            p.side.too_far = std::pair{*hovered, 1.5f};
        }
    }
    if (input.right_pressed && no_input_screen) p.side.cursor_freed = false;
}

// The actions the settings code does not carry out itself.
std::vector<GameAction> left_by_settings(UpdatePass& p) {
    std::vector<GameAction> kept;
    for (GameAction& a : p.actions)
        if (!p.in.apply || p.in.apply(a)) kept.push_back(std::move(a));
    return kept;
}

}  // namespace

std::vector<GameAction> UiRuntime::update(UiGameSide& side, UiFrameInputs& in) {
    SharedValues outside_a_game;
    UpdatePass p{.ui = *this, .side = side, .in = in, .shared = in.shared ? *in.shared : outside_a_game,
                 .in_play = in.joined && side.view.has_actor};
    ++frame_number;
    copy_mouse(p);
    show_bound_values_and_listed_screens(p);
    show_name_tags(p);
    follow_quest_keys(p);
    show_quest_marks(p);
    open_popups(p);
    follow_inventory_and_party_keys(p);
    follow_party_and_chat(p);
    open_player_menu(p);
    copy_for_scripts(p);
    lay_out(p);
    run_clocks(p);
    start_input(p);
    pass_input(p);
    run_frame_scripts(p);
    carry_out_pushed(p);
    open_chat_line(p);
    click_into_game_view(p);
    return left_by_settings(p);
}

std::vector<GameAction> UiRuntime::sync_listed_screens(std::vector<std::string>& current,
                                                       std::vector<std::string> next, const UiScreenDefs& defs,
                                                       SharedValues& shared) {
    std::vector<GameAction> actions;
    for (const std::string& old : current)
        if (std::find(next.begin(), next.end(), old) == next.end()) append(actions, close_screen_now(old, defs, shared));
    for (const std::string& name : next) append(actions, open_screen_now(name, defs, shared));
    current = std::move(next);
    return actions;
}

}  // namespace korvale
