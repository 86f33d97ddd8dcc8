#include "input/input.h"

namespace korvale {

namespace {

// Decodes one code point at `i` (advancing it); malformed bytes read as themselves so that they are
// never mistaken for a control character's encoding.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 == 0xC2 && i + 1 < s.size()) {
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        if ((b1 & 0xC0) == 0x80) {
            i += 2;
            return static_cast<char32_t>(b1);  // U+0080..U+00BF
        }
    }
    ++i;
    return b0 < 0x80 ? static_cast<char32_t>(b0) : 0xFFFD;
}

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

}  // namespace

namespace input {

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size();)
        if (is_control(next_code_point(text, i))) return true;
    return false;
}

std::string without_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        if (!is_control(next_code_point(text, i))) out.append(text.substr(start, i - start));
    }
    return out;
}

}  // namespace input

bool Input::is_held(InputCode c) const {
    if (code::is_key(c)) return keys_held.contains(c);
    switch (c) {
        case code::mouse_left: return left_held;
        case code::mouse_right: return right_held;
        case code::mouse_middle:
        case code::mouse_back:
        case code::mouse_forward: return buttons_held.contains(c);
        case code::wheel_up: return wheel > 0.0f;
        case code::wheel_down: return wheel < 0.0f;
        default: return false;
    }
}

bool Input::just_pressed(InputCode c) const {
    if (code::is_key(c)) return keys_pressed.contains(c);
    switch (c) {
        case code::mouse_left: return left_pressed;
        case code::mouse_right: return right_pressed;
        case code::mouse_middle:
        case code::mouse_back:
        case code::mouse_forward: return buttons_pressed.contains(c);
        default: return is_held(c);
    }
}

bool Input::alt_held() const { return keys_held.contains(code::alt) || keys_held.contains(code::right_alt); }

bool Input::any_held(std::span<const InputCode> keys) const {
    for (InputCode c : keys)
        if (is_held(c)) return true;
    return false;
}

bool Input::any_pressed(std::span<const InputCode> keys) const {
    for (InputCode c : keys)
        if (just_pressed(c)) return true;
    return false;
}

float Input::axis(std::span<const InputCode> positive, std::span<const InputCode> negative) const {
    return (any_held(positive) ? 1.0f : 0.0f) - (any_held(negative) ? 1.0f : 0.0f);
}

void Input::set_cursor(std::optional<glm::vec2> position) {
    if (position && (!cursor || cursor->x != position->x || cursor->y != position->y)) mouse_moved = true;
    cursor = position;
}

void Input::key(const window::KeyEvent& event, bool typing, const PasteSource& paste) {
    const InputCode c = event.code;
    if (!code::is_key(c)) return;
    if (event.pressed) {
        if (!event.repeat && keys_held.insert(c)) keys_pressed.insert(c);
    } else {
        keys_held.erase(c);
        return;
    }
    if (!typing) return;

    const bool shift = keys_held.contains(code::shift) || keys_held.contains(code::right_shift);
    const bool ctrl = keys_held.contains(code::ctrl) || keys_held.contains(code::right_ctrl);
    const auto edit = [&](EditKey k, bool with_shift) { typed.emplace_back(std::in_place_type<TextEditKey>, TextEditKey{with_shift, ctrl, k}); };
    const auto paste_text = [&] {
        if (!paste) return;
        std::optional<std::string> text = paste();
        if (!text) return;
        std::string clean = input::without_control_characters(*text);
        if (!clean.empty()) typed.emplace_back(std::in_place_type<TextInsert>, TextInsert{std::move(clean)});
    };

    switch (event.meaning) {
        case window::KeyMeaning::left: edit(EditKey::left, shift); return;
        case window::KeyMeaning::right: edit(EditKey::right, shift); return;
        case window::KeyMeaning::home: edit(EditKey::home, shift); return;
        case window::KeyMeaning::end: edit(EditKey::end, shift); return;
        case window::KeyMeaning::backspace: edit(EditKey::backspace, shift); return;
        case window::KeyMeaning::del:
            if (shift) edit(EditKey::cut, true);
            else edit(EditKey::del, false);
            return;
        case window::KeyMeaning::insert:
            if (shift) paste_text();
            else if (ctrl) edit(EditKey::copy, false);
            return;
        default: break;
    }

    if (ctrl && event.character != 0 && !alt_held()) {
        char32_t ch = event.character;
        if (ch >= U'A' && ch <= U'Z') ch = ch - U'A' + U'a';
        switch (ch) {
            case U'a': edit(EditKey::select_all, shift); break;
            case U'c': edit(EditKey::copy, shift); break;
            case U'x': edit(EditKey::cut, shift); break;
            case U'v': paste_text(); break;
            default: break;
        }
        return;
    }

    if (event.text.empty() || input::has_control_character(event.text)) return;
    typed.emplace_back(std::in_place_type<TextInsert>, TextInsert{event.text});
}

void Input::button(window::MouseButton b, bool pressed) {
    switch (b) {
        case window::MouseButton::left:
            if (pressed && !left_held) left_pressed = true;
            if (!pressed && left_held) left_released = true;
            left_held = pressed;
            return;
        case window::MouseButton::right:
            if (pressed && !right_held) right_pressed = true;
            right_held = pressed;
            return;
        case window::MouseButton::middle:
        case window::MouseButton::back:
        case window::MouseButton::forward: {
            const InputCode c = b == window::MouseButton::middle ? code::mouse_middle
                                : b == window::MouseButton::back ? code::mouse_back
                                                                 : code::mouse_forward;
            if (pressed) {
                if (buttons_held.insert(c)) buttons_pressed.insert(c);
            } else {
                buttons_held.erase(c);
            }
            return;
        }
        case window::MouseButton::other: return;
    }
}

void Input::wheel_turn(const window::event::Wheel& turn) { wheel += turn.in_lines ? turn.dy : turn.dy / 40.0f; }

void Input::add_motion(float dx, float dy) {
    mouse_motion.x += dx;
    mouse_motion.y += dy;
}

void Input::focus_lost() {
    keys_held.clear();
    keys_pressed.clear();
    buttons_held.clear();
    left_held = false;
    right_held = false;
}

void Input::reset_frame() {
    mouse_motion = {0.0f, 0.0f};
    wheel = 0.0f;
    typed.clear();
    keys_pressed.clear();
    buttons_pressed.clear();
    right_pressed = false;
    mouse_moved = false;
    left_pressed = false;
    left_released = false;
}

}  // namespace korvale
