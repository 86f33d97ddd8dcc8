// The key menu: each input's key buttons ask the runtime to capture the next key, and Note says what
// is going on, including which input lost the key just taken and that the keys could not be saved.

#include <fmt/format.h>

#include "code/registry.h"
#include "content/Code/UI/script_util.h"
#include "content/Code/UI/ui_scripts.h"
#include "ui/edit/edit.h"
#include "ui/runtime/runtime.h"

namespace korvale::content {
namespace {

// slot counts from 0, as in the button names: 0 is the main key and 1 the second.
struct KeybindTarget {
    std::string input;
    std::uint64_t slot = 0;
};

// "interact/1" -> (interact, 1): split at the first "/", the rest a decimal whole number.
std::optional<KeybindTarget> keybind_target(std::string_view name) {
    const std::size_t slash = name.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view digits = name.substr(slash + 1);
    // Eighteen digits at most keep the value below 10^18, which fits 64 bits, so the sum below
    // can't overflow.
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    std::uint64_t slot = 0;
    for (const char c : digits) {
        // Any other character rejects the whole name, a second slash included: "a/b/1" leaves
        // "b/1" as its digits and gives nothing.
        if (c < '0' || c > '9') return std::nullopt;
        slot = slot * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return KeybindTarget{std::string(name.substr(0, slash)), slot};
}

// Doubled braces come out as single ones, and the template counts slots from 1: interact/1 becomes
// {key interact:2}.
std::string key_template(const KeybindTarget& t) { return fmt::format("{{key {}:{}}}", t.input, t.slot + 1); }

// Finds its button through the focus, so it needs the pressed button to be the focused element.
// Elements not named like an input and slot are ignored.
void rebind(UiScriptContext& ctx) {
    const std::optional<std::string> focused = ctx.screen.focused_name();
    if (!focused) return;
    const std::optional<KeybindTarget> target = keybind_target(*focused);
    if (!target) return;
    ctx.commands.push(UiCommand::CaptureKey{target->input, target->slot});
    ctx.screen.set_text("Note", "PRESS A KEY OR MOUSE BUTTON.   ESC: KEEP IT   DELETE: NONE");
    ctx.screen.set_text(*focused, "PRESS...");
    // Starts a countdown read by keybinds_step: 2 is just asked, 1 is capturing, 0 is idle.
    ctx.screen.set_value("waiting", 2);
}

void reset(UiScriptContext& ctx) {
    ctx.commands.push(UiCommand::ResetKeys{});
    ctx.screen.set_text("Note", "EVERY KEY IS BACK AS IT WAS");
}


void keybinds_step(UiScriptContext& ctx, float) {
    OpenScreen& s = ctx.screen;
    // Lets one step pass after the request before looking at key_capture. Otherwise a capture that
    // hasn't begun yet would look like one that has ended.
    if (s.value("waiting") > 1.5f) {
        s.set_value("waiting", 1);
        return;
    }
    // The capture is over, whether a key was taken or not. Writing the key template back replaces
    // PRESS... with the binding in either case, and clearing told allows one new message about a
    // displaced input.
    if (s.value("waiting") > 0.5f && !ctx.key_capture) {
        s.set_value("waiting", 0);
        s.set_value("told", 0);
        if (const std::optional<std::string> focused = s.focused_name())
            if (const std::optional<KeybindTarget> target = keybind_target(*focused))
                s.set_text(*focused, key_template(*target));
        s.set_text("Note", "CHOOSE A KEY TO CHANGE IT");
    }
    // Comes after the block above, so its message replaces the general prompt in the same step.
    // told keeps it from being written again on later steps.
    if (s.value("waiting") < 0.5f && s.value("told") < 0.5f && ctx.displaced_input) {
        const std::string label = s.text_of("Label_" + *ctx.displaced_input);
        s.set_plain_text("Note", fmt::format("{} HAD THAT KEY: GIVE IT ANOTHER", label));
        s.set_value("told", 1);
    }
    // A change that could not be saved lasts until the game ends: the Note says so until a save works.
    if (s.value("waiting") < 0.5f && ctx.unsaved.keys) {
        // The save error would cover the message about the displaced input, so both are joined
        // into one Note.
        const std::string taken =
            ctx.displaced_input ? s.text_of("Label_" + *ctx.displaced_input) + " HAD THAT KEY: GIVE IT ANOTHER. " : "";
        s.set_plain_text("Note", fmt::format("{}KEYS NOT SAVED: {}", taken, edit::upper(*ctx.unsaved.keys)));
        // Remembers that the error was shown, so the prompt is restored once when the error clears
        // and other notes aren't overwritten on every step.
        s.set_value("unsaved", 1);
    } else if (s.value("unsaved") > 0.5f && !ctx.unsaved.keys) {
        s.set_value("unsaved", 0);
        s.set_text("Note", "CHOOSE A KEY TO CHANGE IT");
    }
}

constexpr UiHandler handlers[] = {{"Rebind", rebind}, {"Reset", reset}, {"Back", ui_script::close_this}};

}  // namespace

void register_ui_keybinds(CodeRegistry& registry) {
    registry.add_ui_script(UiScriptEntry{
        .name = "Keybinds",
        .description = "The key menu: Rebind (a key button's on_click) waits for a key for the input the button is "
                       "named after (interact/0: its main key, interact/1: its second), Reset puts every key back, "
                       "Back closes it. The Note element says what is going on, and that the keys were not saved when "
                       "their file can't be written.",
        .handlers = handlers,
        .per_frame = keybinds_step,
    });
}

}  // namespace korvale::content
