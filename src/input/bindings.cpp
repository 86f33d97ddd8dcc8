// Key-list parsing, lookups by action name, rebinds and key labels.
//
// `replace_keys`: a key list takes the new list with its trailing no-key codes dropped (the ones
// before a real key stay, they hold a slot); a quickslot takes the new list's first key, or the no-key
// code when the list is empty; a name that binds nothing changes nothing.

#include "input/bindings.h"

#include <charconv>

namespace korvale {

namespace {

constexpr std::array<KeyList KeyBindings::*, 21> fixed_lists = {
    &KeyBindings::throttle, &KeyBindings::reverse,  &KeyBindings::steer_left, &KeyBindings::steer_right,
    &KeyBindings::brake,    &KeyBindings::action,   &KeyBindings::respawn,    &KeyBindings::run,
    &KeyBindings::sit,      &KeyBindings::interact, &KeyBindings::hitch,      &KeyBindings::seat,
    &KeyBindings::take,     &KeyBindings::inventory, &KeyBindings::party,     &KeyBindings::quests,
    &KeyBindings::chat,     &KeyBindings::fire,     &KeyBindings::aim,        &KeyBindings::lock_left,
    &KeyBindings::lock_right,
};

constexpr std::string_view quickslot_prefix = "quickslots/";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::optional<std::size_t> read_unsigned(std::string_view s) {
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return n;
}

template <class Fn>
void split(std::string_view text, char sep, Fn&& fn) {
    while (true) {
        const std::size_t at = text.find(sep);
        fn(text.substr(0, at));
        if (at == std::string_view::npos) return;
        text.remove_prefix(at + 1);
    }
}

}  // namespace

const std::array<std::string_view, 21> fixed_action_names = {
    "throttle", "reverse", "steer_left", "steer_right", "brake",     "action", "respawn",
    "run",      "sit",     "interact",   "hitch",       "seat",      "take",   "inventory",
    "party",    "quests",  "chat",       "fire",        "aim",       "lock_left", "lock_right",
};

namespace {

// The key list a (non-quickslot) name binds, named actions first; null for none.
template <class Bindings>
auto* list_named(Bindings& b, std::string_view name) {
    for (auto& a : b.named)
        if (a.name.text() == name) return &a.keys;
    for (std::size_t i = 0; i < fixed_lists.size(); ++i)
        if (fixed_action_names[i] == name) return &(b.*fixed_lists[i]);
    return static_cast<decltype(&b.throttle)>(nullptr);
}

bool names_quickslot(std::string_view name) { return name.substr(0, quickslot_prefix.size()) == quickslot_prefix; }

}  // namespace

namespace bindings {

std::optional<InputCode> parse_key_name(std::string_view piece) {
    std::string_view name = trim(piece);
    if (name.empty()) return std::nullopt;
    if (equal_ignoring_case(name, "control")) name = "Ctrl";
    else if (equal_ignoring_case(name, "return")) name = "Enter";
    else if (equal_ignoring_case(name, "rightcontrol")) name = "RightCtrl";
    for (const CodeName& row : key_names)
        if (equal_ignoring_case(row.name, name)) return row.code;
    for (const CodeName& row : mouse_names)
        if (equal_ignoring_case(row.name, name)) return row.code;
    return std::nullopt;
}

KeyList parse_key_list(std::string_view text, std::vector<std::string>& unknown) {
    KeyList keys;
    split(text, ',', [&](std::string_view piece) {
        const std::string_view name = trim(piece);
        if (name.empty()) return;
        if (const auto c = parse_key_name(name)) keys.push_back(*c);
        else unknown.emplace_back(name);
    });
    return keys;
}

std::vector<NamedAction> parse_actions(std::string_view text, std::vector<std::string>& unknown) {
    std::vector<NamedAction> actions;
    split(text, ';', [&](std::string_view raw) {
        const std::string_view piece = trim(raw);
        if (piece.empty()) return;
        const std::size_t colon = piece.find(':');
        const std::string_view name = colon == std::string_view::npos ? std::string_view{} : trim(piece.substr(0, colon));
        if (name.empty()) {
            unknown.push_back(std::string(piece) + " (actions go \"name: keys; name: keys\")");
            return;
        }
        actions.push_back(NamedAction{net_state::NameInterner::intern(name),
                                      parse_key_list(piece.substr(colon + 1), unknown)});
    });
    return actions;
}

}  // namespace bindings

std::optional<ActionTarget> KeyBindings::set_action(std::string_view name) const {
    if (names_quickslot(name)) {
        const auto n = read_unsigned(name.substr(quickslot_prefix.size()));
        if (n && *n < quickslots.size()) return ActionTarget{nullptr, *n};
        return std::nullopt;
    }
    if (const KeyList* list = list_named(*this, name)) return ActionTarget{list, std::nullopt};
    return std::nullopt;
}

void KeyBindings::replace_keys(std::string_view name, const KeyList& keys) {
    if (names_quickslot(name)) {
        const auto n = read_unsigned(name.substr(quickslot_prefix.size()));
        if (n && *n < quickslots.size()) quickslots[*n] = keys.empty() ? code::none : keys.front();
        return;
    }
    KeyList* list = list_named(*this, name);
    if (list == nullptr) return;
    KeyList trimmed = keys;
    while (!trimmed.empty() && trimmed.back() == code::none) trimmed.pop_back();
    *list = std::move(trimmed);
}

KeyBindings KeyBindings::with_rebinds(const Rebinds& rebinds) const {
    KeyBindings out = *this;
    for (const auto& [name, text] : rebinds.keys) {
        std::vector<std::string> ignored;
        out.replace_keys(name, bindings::parse_key_list(text, ignored));
    }
    return out;
}

KeyList KeyBindings::keys_of(std::string_view name) const {
    const std::optional<ActionTarget> target = set_action(name);
    if (!target) return {};
    if (target->quickslot) return {quickslots[*target->quickslot]};
    return *target->list;
}

std::vector<std::string> KeyBindings::action_names() const {
    std::vector<std::string> names(fixed_action_names.begin(), fixed_action_names.end());
    for (std::size_t i = 0; i < quickslots.size(); ++i) names.push_back(std::string(quickslot_prefix) + std::to_string(i));
    for (const NamedAction& a : named) names.emplace_back(a.name.text());
    return names;
}

bool KeyBindings::contains(const KeyList& keys, InputCode c) {
    for (InputCode k : keys)
        if (k == c) return true;
    return false;
}

namespace input {

std::string key_label(InputCode c) {
    switch (c) {
        case 45: return "R SHIFT";
        case 46: return "R CTRL";
        case 47: return "R ALT";
        case 58: return "MINUS";
        case 59: return "=";
        case 60: return ",";
        case 61: return ".";
        case 62: return "/";
        case 63:
        case 64: return "\\";
        case 65: return ";";
        case 66: return "'";
        case 67: return "`";
        case 68: return "[";
        case 69: return "]";
        case 98: return "LMB";
        case 99: return "RMB";
        case 100: return "MMB";
        case 101: return "MOUSE 4";
        case 102: return "MOUSE 5";
        case 103: return "WHEEL UP";
        case 104: return "WHEEL DOWN";
        case 105: return "-";
        default: break;
    }
    if (!code::is_key(c)) return "?";
    std::string upper;
    for (char ch : key_names[c - 1].name) upper.push_back((ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch);
    std::string out;
    for (std::size_t i = 0; i < upper.size();) {
        if (upper.compare(i, 6, "NUMPAD") == 0) {
            out += "NUM ";
            i += 6;
        } else {
            out.push_back(upper[i++]);
        }
    }
    return out;
}

std::optional<std::string> binding_display_name(const KeyBindings& bindings, std::string_view text) {
    constexpr std::string_view prefix = "key ";
    if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::string_view rest = trim(text.substr(prefix.size()));
    std::string_view action = rest;
    std::size_t index = 0;
    if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
        action = trim(rest.substr(0, colon));
        const auto n = read_unsigned(trim(rest.substr(colon + 1)));
        if (n && *n != 0) index = *n - 1;
    }
    const KeyList keys = bindings.keys_of(action);
    if (index >= keys.size()) return std::string("-");
    return key_label(keys[index]);
}

bool is_lock_action(std::string_view name) { return name == "lock_left" || name == "lock_right"; }

}  // namespace input
}  // namespace korvale
