/*
 * Picks a valid look, eases a card's light, finds a character by name and queues a log-out for the
 * character screens. Nothing is kept here: the light's progress lives in the caller's screen
 * values, so light_card has to run each frame to finish a fade.
 */
#include "content/Code/UI/characters_common.h"

#include <algorithm>

#include <fmt/format.h>

namespace korvale::content {

std::string_view character_look(std::string_view look) {
    for (const std::string_view known : character_looks)
        if (look == known) return known;
    return character_looks[0];
}

void light_card(OpenScreen& screen, std::string_view model, std::string_view label, bool chosen, float dt) {
    const std::string key = fmt::format("{}_lit", model);
    float v = screen.value(key);
    const float target = chosen ? 1.0f : 0.0f;
    // A full change takes 0.18 s; a frame of 0.09 s covers half, and the clamp stops exactly at
    // the target.
    v += std::clamp(target - v, -dt / 0.18f, dt / 0.18f);
    screen.set_value(key, v);
    if (Element* e = screen.element(model)) {
        if (auto* m = std::get_if<ModelProps>(&e->kind)) {
            m->grey = 1.0f - v;
            m->glow = {1.0f, 0.72f, 0.25f, 0.85f * v};
        }
    }
    screen.set_opacity(label, 0.45f + 0.55f * v);
}

namespace {
// Bytes outside A-Z pass unchanged, so accented letters must match exactly.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}
}  // namespace

std::optional<std::uint64_t> find_character(const AccountStatus& account, std::string_view name) {
    // An account without a list gives the same answer as a name not found.
    if (!account.characters) return std::nullopt;
    for (const Character& c : *account.characters)
        if (same_ignoring_ascii_case(c.name, name)) return c.id;
    return std::nullopt;
}

void log_out_pressed(UiScriptContext& ctx) {
    ctx.commands.push(UiCommand::Account{AccountRequest{AccountRequest::LogOut{}}});
}

}  // namespace korvale::content
