#include "input/key_change.h"

namespace korvale::input {

std::string key_text(const KeyList& keys) {
    std::string text;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) text += ", ";
        text += key_name(keys[i]).value_or("None");
    }
    return text;
}

KeyChange change_keys(const KeyBindings& defaults, const Rebinds& rebinds, const std::optional<std::string>& action,
                      std::size_t slot, InputCode key) {
    KeyBindings bindings = defaults.with_rebinds(rebinds);
    KeyChange out;

    if (!action) {
        bindings = defaults;
    } else if (bindings.set_action(*action) && slot < max_key_slots) {
        const std::string& name = *action;
        KeyList keys = bindings.keys_of(name);
        if (key != code::none) {
            for (InputCode& k : keys)
                if (k == key) k = code::none;
            for (const std::string& other : bindings.action_names()) {
                if (other == name || is_lock_action(other) != is_lock_action(name)) continue;
                KeyList theirs = bindings.keys_of(other);
                if (!KeyBindings::contains(theirs, key)) continue;
                for (InputCode& k : theirs)
                    if (k == key) k = code::none;
                bindings.replace_keys(other, theirs);
                if (!out.taken) out.taken = other;
            }
        }
        if (slot >= keys.size()) keys.resize(slot + 1, code::none);
        keys[slot] = key;
        bindings.replace_keys(name, keys);
    }

    for (const std::string& name : defaults.action_names()) {
        const KeyList now = bindings.keys_of(name);
        if (now != defaults.keys_of(name)) out.rebinds.keys[name] = key_text(now);
    }
    return out;
}

}  // namespace korvale::input
