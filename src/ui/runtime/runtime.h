#pragma once
// The interface runtime: the client's open screens and the commands that open, close and drive them.
//
// A screen file is never shown itself. Opening a screen makes an `OpenScreen` holding a deep copy of
// the definition, which its script may change (the operations below), and a live element tree rebuilt
// from that copy by every command processing, onto which the bindings are applied; layout and drawing
// read the live tree. The screens list is always in draw order (`OpenScreen::draw_order_less`, a stable
// sort), instance ids are unique and only grow, and an instance's editing state belongs to its focus.
//
// Scripts never change the runtime: a handler gets a `UiScriptContext` for its own open screen, works
// on that screen and pushes commands, which the next command pass carries out. Problems of a screen are
// printed once per open instance as "ui: screen {name}: {message}"; an unknown screen name is printed
// as "ui: no UI screen '{name}' in content/UI" every time it is opened.
//
// Text from outside the program (players' and actors' names, host texts, the account service's
// message) never becomes template text: scripts write it with `OpenScreen::set_plain_text`.
//
// Main thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "code/values.h"
#include "input/bindings.h"
#include "inventory/inventory.h"
#include "inventory/item_class.h"
#include "math/vec.h"
#include "protocol/server_message.h"
#include "ui/bind/bind.h"
#include "ui/edit/edit.h"
#include "ui/layout/layout.h"
#include "ui/runtime/commands.h"
#include "ui/runtime/interface_state.h"
#include "ui/screen.h"

namespace korvale {

class UiMedia;
struct UiScriptEntry;
struct Input;

using UiScreenDefs = std::map<std::string, std::shared_ptr<const UiScreen>, std::less<>>;

struct OpenScreen {
    std::optional<Values> opening_values;  // none when opened by name alone
    std::string name;                      // the screen file's name
    UiScreen screen;                       // the instance's own copy; scripts change it
    std::vector<Element> live;             // rebuilt from `screen.elements` and bound
    std::vector<UiPlacement> placements;   // the latest layout, in drawing order
    std::optional<ElementPath> focus_path;
    std::optional<EditState> editing;
    std::optional<ElementPath> hovered;
    std::optional<ElementPath> pressed;
    float pressed_left = 0.0f;  // seconds the pressed look still shows
    std::optional<ElementPath> press_origin;
    std::optional<KeyedKind> keyed_kind;
    std::uint32_t keyed_id = 0;
    NamedValues values;  // the instance's own numbers
    std::set<std::string, std::less<>> printed;
    std::uint64_t id = 0;
    std::uint64_t opened_frame = 0;  // the runtime's `frame_number` when it opened
    float layout_scale = 1.0f;
    float mouse_factor = 1.0f;  // layout pixels per window pixel
    UiTarget target = UiTarget::low_res;

    // Layer, then order, then instance id.
    static bool draw_order_less(const OpenScreen& a, const OpenScreen& b);

    // --- screen values ---
    float value(std::string_view name) const { return values.get(name); }
    void set_value(std::string_view name, float v) { values.set(name, v); }

    // --- elements of the instance's copy, by name (the first in depth-first order) ---
    // The element; a missing name is reported once ("no element '{}'").
    Element* element(std::string_view name);
    std::optional<UiPlacement> element_layout(std::string_view name) const;
    std::optional<std::array<float, 2>> element_size(std::string_view name) const;
    void set_visible(std::string_view name, bool visible);
    void set_opacity(std::string_view name, float opacity);
    void set_color(std::string_view name, const Color& color);
    void set_rotation(std::string_view name, float degrees);
    void set_anchor(std::string_view name, float x, float y);
    void set_anchor_rect(std::string_view name, float x0, float y0, float x1, float y1);
    // Replaces the text of a Text, Button or TextInput; it may hold templates.
    void set_text(std::string_view name, std::string_view text);
    // The same for text from outside: every brace doubled, so it shows exactly as given.
    void set_plain_text(std::string_view name, std::string_view text);
    void set_crop(std::string_view name, float x0, float y0, float x1, float y1);
    void set_model_angles(std::string_view name, const std::array<float, 3>& angles);
    void set_enabled(std::string_view name, bool enabled);
    // The text the element shows: a Text's or Button's text, a TextInput's typed text; empty for any
    // other kind and for a missing name, which is not reported.
    std::string text_of(std::string_view name) const;
    // The text "name" of the opening values; none when the screen was opened without values.
    std::optional<std::string> opening_name() const;
    // Moves the focus without handlers or sounds.
    void focus(std::string_view name);
    // Makes the TextInput "Text" the edited field, focused, with the caret after its last character and
    // nothing selected; nothing without such an element.
    void edit_text();
    std::optional<std::string> focused_name() const;
    // Prints "ui: screen {name}: {message}" the first time this instance has that message.
    void log(std::string_view message);

    // The look of the element at `path`: 2 pressed, 1 focused or hovered, 0 normal.
    int look_state(const ElementPath& path) const;

    // --- focus and editing ---
    // The first focus at opening and for the arrow keys: `focus_first` when found, else the first
    // focusable element in depth-first order.
    std::optional<ElementPath> first_focus() const;
    // Keeps, replaces or drops the editing state so that it belongs to the focused enabled TextInput.
    void sync_edit_to_focus();
    // The placements whose element exists and can take the focus, in layout order.
    std::vector<const UiPlacement*> focusable_placements() const;
    std::optional<ElementPath> tab_target(bool backwards) const;

    // --- bindings, on an element list (the live one) ---
    static void apply_text_templates(std::vector<Element>& elements, const bind::TextLookup& lookup);
    static void apply_bindings(std::vector<Element>& elements, const UiValues& values);
};

// Whether an element can take the focus: visible, and an enabled Button or TextInput.
bool is_focusable(const Element& e);

namespace ui {
// Pins every element with a `follow` point over its projection, or hides it.
void apply_follow(std::vector<Element>& elements, const std::optional<Values>& opening, const Values& bound,
                  const std::array<float, 16>& view_projection, const std::array<float, 4>& view_rect);
// Shows the current map's chart in every Image with `map_chart`.
void apply_map_chart(std::vector<Element>& elements, std::string_view chart_image);
// Fills the run-time state of every Slot.
void fill_slots(std::vector<Element>& elements, const std::optional<InventoryView>& view,
                const std::optional<std::string>& hovered_slot, const std::optional<std::string>& drag_source,
                bool dragging);
// (fx, fy) of the game view rectangle where a world point lands; none behind the camera.
std::optional<std::array<float, 2>> project_to_view(const std::array<float, 16>& view_projection,
                                                    const std::array<float, 4>& view_rect, Vec3 point);
}  // namespace ui

// A press on a Slot that may become a drag.
struct SlotDrag {
    std::string screen;
    std::string slot;
    ElementPath element;
    std::string icon;
    std::string icon_frame;
    std::array<float, 2> press = {0, 0};    // layout pixels
    std::array<float, 2> current = {0, 0};  // layout pixels
    std::array<float, 2> size = {0, 0};     // the Slot's placement; (0, 0) never drags
    bool dragging = false;
};

struct SlotUnderMouse {
    std::string screen;
    std::string slot;
};

struct LastDrop {
    std::string source;
    std::optional<std::string> target;  // none: dropped outside every Slot
};

struct LastClick {
    std::string screen;
    std::string key;  // a TextInput's element path as text, or a Slot's slot path
    float time = 0.0f;
};

// Why the player's last change of keys or of the volume could not be saved to its file (the system's
// reason, "Permission denied"); none once a save of that file has worked. Set by the settings commands
// as they carry the change out, shown by the key screen and the pause menu: the change stays in effect
// until the program ends either way.
struct UnsavedSettings {
    std::optional<std::string> keys;   // "keybinds.ron"
    std::optional<std::string> sound;  // "sound.ron"
};

struct KeyCapture {
    std::string input;  // the action whose key is recorded
    std::uint64_t slot = 0;
};

// What the interface copies of the game each frame for its bindings and scripts.
struct UiFrameCopies {
    std::array<float, 16> view_projection = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::array<float, 4> view_rect = {0, 0, 1, 1};  // x0, y0, x1, y1 as fractions of the target
    std::string chart_image;
    KeyBindings bindings;
    Values bound;
    std::optional<Inventory> inventory;                  // the player's, when it has one
    std::shared_ptr<const ItemCatalogue> catalogue;       // the world's
    QuestJournal quests;
    std::string talk_target;
    std::vector<std::string> nearby_players;
    std::optional<std::array<float, 2>> mouse;  // window pixels
    std::array<float, 3> camera_forward = {0, 0, -1};
    float wheel = 0.0f;
    float clock = 0.0f;  // the interface clock, seconds
    bool any_press = false;
    bool had_keyboard = false;
    bool took_mouse = false;
    bool consumed_click = false;

    std::optional<InventoryView> inventory_view() const;
};

using UiScriptLookup = std::function<const UiScriptEntry*(std::string_view name)>;

struct UiScriptContext;
struct UiGameSide;
struct UiFrameInputs;

class UiRuntime {
public:
    static constexpr std::size_t max_passes = 64;
    static constexpr std::size_t max_instances = 48;
    static constexpr float pressed_seconds = 0.12f;
    static constexpr float double_click_seconds = 0.4f;

    // `media` is borrowed and may be null (nothing measures then; chart sizes are unknown).
    explicit UiRuntime(UiMedia* media = nullptr, UiScriptLookup lookup = {});

    // --- state, read and written by the rest of the interface ---
    std::vector<OpenScreen> screens;
    std::uint64_t instance_counter = 0;
    // Counts the updates: a screen opened during an update does not take that frame's input, so the
    // key press that opened it is not also typed, submitted or pressed on it.
    std::uint64_t frame_number = 0;
    std::optional<KeyCapture> key_capture;
    std::optional<std::string> key_taken_from;  // the input that lost its key to the last capture
    UnsavedSettings unsaved;
    std::optional<SlotUnderMouse> slot_under_mouse;
    std::optional<LastDrop> last_drop;
    std::optional<SlotDrag> drag;
    std::optional<LastClick> last_click;
    std::vector<UiSound> sounds;
    ChatState chat;
    PartyState party;
    AccountStatus account;
    float volume = 1.0f;
    bool preview = false;
    std::vector<std::string> preview_log;
    UiFrameCopies frame;

    UiMedia* media() const { return media_; }

    // --- commands ---
    void process_commands(std::vector<UiCommand> commands, const UiScreenDefs& defs, SharedValues& shared,
                          std::vector<GameAction>& actions);
    std::vector<GameAction> open_screen_now(std::string_view name, const UiScreenDefs& defs, SharedValues& shared);
    std::vector<GameAction> close_screen_now(std::string_view name, const UiScreenDefs& defs, SharedValues& shared);
    // Closes the instances of that keyed kind that show another screen or whose id is not listed, then
    // refreshes the listed ones that are open and opens the others.
    std::vector<GameAction> sync_keyed_screens(KeyedKind kind, std::string_view screen,
                                               std::vector<std::pair<std::uint32_t, Values>> records,
                                               const UiScreenDefs& defs, SharedValues& shared);

    // --- queries ---
    bool is_screen_open(std::string_view name) const;
    bool is_typing() const;
    bool any_screen_pauses_game() const;
    bool any_screen_takes_input() const;
    bool any_screen_hides_huds() const;
    // A CloseInstance of every instance that takes input, in list order.
    std::vector<UiCommand> next_input_screen_close() const;
    // The index of the top-most instance that takes input.
    std::optional<std::size_t> top_input_screen() const;

    // Lays every open screen out and stores the placements, scale, mouse factor and target.
    void layout_screens(const UiFrame& frame_in);

    // --- script calls ---
    void call_handler(std::size_t index, std::string_view handler, bool per_frame, float dt, UiCommands& commands,
                      SharedValues& shared);

    // --- input ---
    void set_focus(std::size_t index, const std::optional<ElementPath>& path, UiCommands& commands,
                   SharedValues& shared);
    void press(std::size_t index, const ElementPath& path, UiCommands& commands, SharedValues& shared);
    bool screen_input(std::size_t index, const Input& input, UiCommands& commands, SharedValues& shared);
    // The top-most focusable element under a point in the instance's layout pixels.
    std::optional<ElementPath> element_under(std::size_t index, std::array<float, 2> point) const;
    // A pending key capture takes the first code pressed; none stays pending. Dropped when no screen
    // takes input. Gives the binding action when the capture ended.
    std::optional<GameAction> capture_key(const Input& input);
    // Typed text, editing keys, arrows, Tab, Enter and Space for the instance, then its mouse input.
    bool keyboard_pass(std::size_t index, const Input& input, float dt, UiCommands& commands, SharedValues& shared);
    // Keeps the edited field's caret inside it.
    void scroll_text(std::size_t index);

    // Closes the names of `current` that `next` lacks, opens every name of `next` (open ones stay) and
    // makes `next` the current list: the map's screens after a game or map change, and the screens
    // the player's situation lists.
    std::vector<GameAction> sync_listed_screens(std::vector<std::string>& current, std::vector<std::string> next,
                                                const UiScreenDefs& defs, SharedValues& shared);

    // --- the per-frame update (ui/runtime/update.h) ---
    std::vector<GameAction> update(UiGameSide& side, UiFrameInputs& in);

private:
    void carry_out(UiCommand& command, UiCommands& next, const UiScreenDefs& defs, SharedValues& shared,
                   std::vector<GameAction>& actions);
    void open(std::string name, std::optional<Values> values, std::optional<KeyedKind> kind, std::uint32_t id,
              bool counts_toward_limit, UiCommands& next, const UiScreenDefs& defs, SharedValues& shared);
    void close(std::uint64_t id, UiCommands& next, SharedValues& shared);
    void rebind(const SharedValues& shared);
    std::optional<std::size_t> index_of(std::uint64_t id) const;

    UiMedia* media_ = nullptr;
    UiScriptLookup lookup_;
};

// What a script handler or per-frame function receives; built for one call.
struct UiScriptContext {
    std::optional<std::string> slot_under_mouse = {};  // on this screen
    std::optional<std::string> drag_source = {};       // a drag under way from this screen
    std::array<float, 16> view_projection = {};
    std::array<float, 4> view_rect = {};
    const std::optional<std::string>& displaced_input;
    const std::vector<std::string>& nearby_players;
    const std::string& talk_target;
    std::optional<InventoryView> inventory = {};
    const std::optional<LastDrop>& last_drop;
    const std::optional<KeyCapture>& key_capture;
    OpenScreen& screen;
    UiCommands& commands;
    SharedValues& shared;
    const Values& bound;
    const KeyBindings& bindings;
    const AccountStatus& account;
    const PartyState& party;
    const ChatState& chat;
    const QuestJournal& quests;
    std::array<float, 3> camera_forward = {};
    float wheel = 0.0f;
    float volume = 1.0f;
    UnsavedSettings unsaved = {};
    std::optional<std::array<float, 2>> mouse = {};       // this screen's layout pixels
    std::optional<std::array<float, 2>> chart_size = {};  // pixels of the chart image
    bool any_press = false;

    // Where the mouse is over the element as fractions of its rectangle, or none.
    std::optional<std::array<float, 2>> mouse_in_element(std::string_view name) const;
    // Fractions of the game view where a world point lands, or none behind the camera.
    std::optional<std::array<float, 2>> project(Vec3 point) const;
};

}  // namespace korvale
