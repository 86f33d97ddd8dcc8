// The command processing: passes, opening and closing, Back, the commands the runtime carries out
// itself, and the rebuild of every instance's live elements with its bindings.

#include <algorithm>
#include <cstdio>

#include "code/registry.h"
#include "ui/runtime/runtime.h"

namespace korvale {

std::string ChatEntry::prefix() const {
    switch (channel) {
        case ChatChannel::Say:
            return from + " says: ";
        case ChatChannel::Yell:
            return from + " yells: ";
        case ChatChannel::Party:
            return "[Party] " + from + ": ";
        case ChatChannel::Whisper:
            return to.empty() ? from + " whispers: " : "To " + to + ": ";
        case ChatChannel::System:
            return {};
        case ChatChannel::Zone:
            break;
    }
    return from + ": ";
}

void ChatState::add_line(ChatEntry entry) {
    if (log.size() >= max_lines) log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(log.size() - max_lines + 1));
    if (entry.channel == ChatChannel::Whisper && entry.to.empty()) reply_to = entry.from;
    log.push_back(std::move(entry));
    ++said;
}

std::optional<InventoryView> UiFrameCopies::inventory_view() const {
    if (!inventory || !catalogue) return std::nullopt;
    return InventoryView{&*inventory, catalogue.get()};
}

UiRuntime::UiRuntime(UiMedia* media, UiScriptLookup lookup) : media_(media), lookup_(std::move(lookup)) {
    if (!lookup_) lookup_ = [](std::string_view name) { return code::find_ui_script(name); };
}

std::optional<std::size_t> UiRuntime::index_of(std::uint64_t id) const {
    for (std::size_t i = 0; i < screens.size(); ++i)
        if (screens[i].id == id) return i;
    return std::nullopt;
}

bool UiRuntime::is_screen_open(std::string_view name) const {
    return std::any_of(screens.begin(), screens.end(), [&](const OpenScreen& s) { return s.name == name; });
}

std::optional<std::size_t> UiRuntime::top_input_screen() const {
    for (std::size_t i = screens.size(); i-- > 0;)
        if (screens[i].screen.takes_input) return i;
    return std::nullopt;
}

bool UiRuntime::is_typing() const {
    if (key_capture) return false;
    const std::optional<std::size_t> top = top_input_screen();
    return top && screens[*top].editing.has_value();
}

bool UiRuntime::any_screen_pauses_game() const {
    return std::any_of(screens.begin(), screens.end(), [](const OpenScreen& s) { return s.screen.pauses_game; });
}

bool UiRuntime::any_screen_takes_input() const {
    return std::any_of(screens.begin(), screens.end(), [](const OpenScreen& s) { return s.screen.takes_input; });
}

bool UiRuntime::any_screen_hides_huds() const {
    return std::any_of(screens.begin(), screens.end(), [](const OpenScreen& s) { return s.screen.hides_huds; });
}

std::vector<UiCommand> UiRuntime::next_input_screen_close() const {
    std::vector<UiCommand> out;
    for (const OpenScreen& s : screens)
        if (s.screen.takes_input) out.emplace_back(UiCommand::CloseInstance{s.id});
    return out;
}

void UiRuntime::process_commands(std::vector<UiCommand> commands, const UiScreenDefs& defs, SharedValues& shared,
                                 std::vector<GameAction>& actions) {
    for (std::size_t pass = 0; pass < max_passes && !commands.empty(); ++pass) {
        UiCommands next;
        for (UiCommand& c : commands) carry_out(c, next, defs, shared, actions);
        commands = std::move(next.list);
    }
    for (OpenScreen& s : screens)
        if (s.screen.takes_input) s.sync_edit_to_focus();
    rebind(shared);
}

std::vector<GameAction> UiRuntime::open_screen_now(std::string_view name, const UiScreenDefs& defs,
                                                   SharedValues& shared) {
    std::vector<GameAction> actions;
    std::vector<UiCommand> list;
    list.emplace_back(UiCommand::OpenScreenOnce{std::string(name)});
    process_commands(std::move(list), defs, shared, actions);
    return actions;
}

std::vector<GameAction> UiRuntime::close_screen_now(std::string_view name, const UiScreenDefs& defs,
                                                    SharedValues& shared) {
    std::vector<GameAction> actions;
    std::vector<UiCommand> list;
    list.emplace_back(UiCommand::CloseScreen{std::string(name)});
    process_commands(std::move(list), defs, shared, actions);
    return actions;
}

void UiRuntime::carry_out(UiCommand& command, UiCommands& next, const UiScreenDefs& defs, SharedValues& shared,
                          std::vector<GameAction>& actions) {
    using C = UiCommand;
    auto emit = [&](GameAction::Body body) { actions.push_back(GameAction{std::move(body)}); };
    std::visit(
        [&](auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, C::OpenScreenOnce>) {
                if (is_screen_open(c.name)) return;
                key_taken_from.reset();
                open(std::move(c.name), std::nullopt, std::nullopt, 0, false, next, defs, shared);
            } else if constexpr (std::is_same_v<T, C::OpenScreenWith>) {
                open(std::move(c.name), std::move(c.values), std::nullopt, 0, true, next, defs, shared);
            } else if constexpr (std::is_same_v<T, C::OpenScreenNamed>) {
                open(std::string(c.name), std::move(c.values), std::nullopt, 0, true, next, defs, shared);
            } else if constexpr (std::is_same_v<T, C::OpenScreenFollowing>) {
                open(std::move(c.name), std::move(c.values), c.kind, c.id, !c.kind.has_value(), next, defs, shared);
            } else if constexpr (std::is_same_v<T, C::CloseScreen>) {
                for (const OpenScreen& s : screens)
                    if (s.name == c.name) {
                        close(s.id, next, shared);
                        return;
                    }
            } else if constexpr (std::is_same_v<T, C::CloseInstance>) {
                close(c.id, next, shared);
            } else if constexpr (std::is_same_v<T, C::Back>) {
                const std::optional<std::size_t> top = top_input_screen();
                if (!top || !screens[*top].screen.closes_on_back) return;
                const bool press_queued = std::any_of(sounds.begin(), sounds.end(),
                                                      [](const UiSound& s) { return s.kind == UiSound::Kind::press; });
                if (!press_queued) sounds.push_back({UiSound::Kind::back, {}, 1.0f});
                next.close_screen(screens[*top].name);
            } else if constexpr (std::is_same_v<T, C::EnterWorld>) {
                emit(GameAction::EnterWorld{std::move(c.map)});
            } else if constexpr (std::is_same_v<T, C::Quit>) {
                emit(GameAction::Quit{});
            } else if constexpr (std::is_same_v<T, C::Act>) {
                emit(GameAction::Act{std::move(c.request)});
            } else if constexpr (std::is_same_v<T, C::MoveItem>) {
                emit(GameAction::MoveItem{std::move(c.request)});
            } else if constexpr (std::is_same_v<T, C::CaptureKey>) {
                key_capture = KeyCapture{std::move(c.input), c.slot};
                key_taken_from.reset();
            } else if constexpr (std::is_same_v<T, C::ResetKeys>) {
                key_taken_from.reset();
                emit(GameAction::SetKey{});
            } else if constexpr (std::is_same_v<T, C::CopyText>) {
                emit(GameAction::CopyText{std::move(c.text)});
            } else if constexpr (std::is_same_v<T, C::JoinServer>) {
                emit(GameAction::JoinServer{std::move(c.address), std::move(c.player_name)});
            } else if constexpr (std::is_same_v<T, C::Account>) {
                emit(GameAction::Account{std::move(c.request)});
            } else if constexpr (std::is_same_v<T, C::Party>) {
                emit(GameAction::Party{std::move(c.request)});
            } else if constexpr (std::is_same_v<T, C::Quest>) {
                emit(GameAction::Quest{c.kind, std::move(c.quest)});
            } else if constexpr (std::is_same_v<T, C::ChatSay>) {
                emit(GameAction::ChatSay{std::move(c.text), c.channel});
            } else if constexpr (std::is_same_v<T, C::SetChatChannel>) {
                chat.channel = c.channel;
            } else if constexpr (std::is_same_v<T, C::SetChatDraft>) {
                chat.draft = std::move(c.text);
            } else if constexpr (std::is_same_v<T, C::ChatNote>) {
                chat.add_line(ChatEntry{{}, {}, std::move(c.text), ChatChannel::System});
            } else if constexpr (std::is_same_v<T, C::Download>) {
                emit(GameAction::Download{});
            } else if constexpr (std::is_same_v<T, C::PlaySound>) {
                sounds.push_back({UiSound::Kind::named, std::move(c.sound), c.volume});
            } else if constexpr (std::is_same_v<T, C::SetVolume>) {
                volume = c.volume;
                emit(GameAction::SetVolume{c.volume});
            }
        },
        command.body);
}

void UiRuntime::open(std::string name, std::optional<Values> values, std::optional<KeyedKind> kind,
                     std::uint32_t id, bool counts_toward_limit, UiCommands& next, const UiScreenDefs& defs,
                     SharedValues& shared) {
    if (counts_toward_limit && values) {
        std::size_t count = 0;
        std::optional<std::size_t> oldest;
        for (std::size_t i = 0; i < screens.size(); ++i) {
            if (screens[i].name != name) continue;
            ++count;
            if (!oldest || screens[i].id < screens[*oldest].id) oldest = i;
        }
        if (count >= max_instances && oldest) screens.erase(screens.begin() + static_cast<std::ptrdiff_t>(*oldest));
    }
    const auto def = defs.find(name);
    if (def == defs.end() || !def->second) {
        std::fprintf(stderr, "ui: no UI screen '%s' in content/UI\n", name.c_str());
        return;
    }
    OpenScreen s;
    if (values) {
        for (const auto& [k, v] : values->numbers) s.values.set(k, v);
        s.opening_values = std::move(values);
    }
    s.name = std::move(name);
    s.screen = *def->second;
    s.keyed_kind = kind;
    s.keyed_id = kind ? id : 0;
    s.id = ++instance_counter;
    s.opened_frame = frame_number;
    if (s.screen.takes_input) s.focus_path = s.first_focus();
    const std::uint64_t new_id = s.id;
    screens.push_back(std::move(s));
    std::stable_sort(screens.begin(), screens.end(), OpenScreen::draw_order_less);
    if (const std::optional<std::size_t> at = index_of(new_id))
        call_handler(*at, screens[*at].screen.on_open, false, 0.0f, next, shared);
}

void UiRuntime::close(std::uint64_t id, UiCommands& next, SharedValues& shared) {
    std::optional<std::size_t> at = index_of(id);
    if (!at) return;
    call_handler(*at, screens[*at].screen.on_close, false, 0.0f, next, shared);
    at = index_of(id);  // the handler cannot remove it, but keep the index honest
    if (at) screens.erase(screens.begin() + static_cast<std::ptrdiff_t>(*at));
}

void UiRuntime::rebind(const SharedValues& shared) {
    const std::optional<InventoryView> view = frame.inventory_view();
    for (OpenScreen& s : screens) {
        s.live = s.screen.elements;
        if (s.editing)
            if (Element* e = Element::at_path(s.live, s.editing->path))
                if (auto* t = std::get_if<TextInputProps>(&e->kind)) {
                    t->edit.editing = true;
                    t->edit.caret_shown = std::fmod(s.editing->blink, 1.0f) < 0.5f;
                    t->edit.caret = s.editing->caret;
                    t->edit.selection_start = s.editing->selection_start();
                    t->edit.selection_end = s.editing->selection_end();
                    t->edit.scroll = s.editing->scroll;
                }
        OpenScreen::apply_text_templates(s.live, [&](std::string_view inside) {
            return input::binding_display_name(frame.bindings, inside);
        });
        const std::optional<Values>& opening = s.opening_values;
        OpenScreen::apply_text_templates(s.live, [&](std::string_view inside) -> std::optional<std::string> {
            if (opening)
                if (auto it = opening->texts.find(inside); it != opening->texts.end()) return it->second;
            if (auto it = frame.bound.texts.find(inside); it != frame.bound.texts.end()) return it->second;
            return std::nullopt;
        });
        const UiValues values{&s.values, opening.has_value(), &frame.bound, &shared};
        OpenScreen::apply_bindings(s.live, values);
        ui::apply_follow(s.live, opening, frame.bound, frame.view_projection, frame.view_rect);
        ui::apply_map_chart(s.live, frame.chart_image);
        std::optional<std::string> hovered, source;
        if (slot_under_mouse && slot_under_mouse->screen == s.name) hovered = slot_under_mouse->slot;
        const bool dragging = drag && drag->dragging && drag->screen == s.name;
        if (dragging) source = drag->slot;
        ui::fill_slots(s.live, view, hovered, source, dragging);
    }
}

std::vector<GameAction> UiRuntime::sync_keyed_screens(KeyedKind kind, std::string_view screen,
                                                      std::vector<std::pair<std::uint32_t, Values>> records,
                                                      const UiScreenDefs& defs, SharedValues& shared) {
    std::vector<GameAction> actions;
    std::vector<UiCommand> closes;
    for (const OpenScreen& s : screens) {
        if (s.keyed_kind != kind) continue;
        const bool listed = std::any_of(records.begin(), records.end(),
                                        [&](const auto& r) { return r.first == s.keyed_id; });
        if (s.name != screen || !listed) closes.emplace_back(UiCommand::CloseInstance{s.id});
    }
    if (!closes.empty()) process_commands(std::move(closes), defs, shared, actions);
    const bool exists = defs.find(screen) != defs.end();
    for (auto& record : records) {
        const std::uint32_t id = record.first;
        Values& values = record.second;
        auto it = std::find_if(screens.begin(), screens.end(),
                               [&](const OpenScreen& s) { return s.keyed_kind == kind && s.keyed_id == id; });
        if (it != screens.end()) {
            for (const auto& [k, v] : values.numbers) it->values.set(k, v);
            it->opening_values = std::move(values);
        } else if (exists) {
            std::vector<UiCommand> open_list;
            open_list.emplace_back(UiCommand::OpenScreenFollowing{std::string(screen), kind, id, std::move(values)});
            process_commands(std::move(open_list), defs, shared, actions);
        }
    }
    return actions;
}

void UiRuntime::layout_screens(const UiFrame& frame_in) {
    if (!media_) return;
    for (OpenScreen& s : screens) {
        ScreenLayout l = layout::layout_screen(*media_, s.live, s.screen.resolution, frame_in);
        s.placements = std::move(l.placements);
        s.layout_scale = l.scale;
        s.mouse_factor = l.mouse_factor;
        s.target = l.target;
    }
}

}  // namespace korvale
