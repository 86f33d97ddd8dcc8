#include "input/bindings.h"
#include "tests/input/key_lists.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

using test_helpers::keys;

// The PlayerInput defaults.
KeyBindings defaults() {
    KeyBindings b;
    b.throttle = keys("W, Up");
    b.reverse = keys("S, Down");
    b.steer_left = keys("A, Left");
    b.steer_right = keys("D, Right");
    b.brake = keys("B");
    b.action = keys("Space");
    b.respawn = keys("Backspace");
    b.run = keys("Shift");
    b.sit = keys("C");
    b.interact = keys("E");
    b.hitch = keys("H");
    b.seat = keys("F");
    b.take = keys("G");
    b.quickslots = keys("1, 2, 3, 4, 5, 6");
    b.inventory = keys("I");
    b.party = keys("P");
    b.quests = keys("L");
    b.chat = keys("Enter");
    b.lock_left = keys("Q");
    b.lock_right = keys("E");
    b.fire = keys("MouseLeft");
    b.aim = keys("MouseRight");
    return b;
}

TEST(KeyNames, ParseKeyList) {
    struct Case {
        const char* text;
        KeyList keys;
        std::vector<std::string> unknown;
    };
    const Case cases[] = {
        {"W, Up", {23, 37}, {}},
        {"ctrl, Return,rightcontrol", {43, 48, 46}, {}},
        {" numpad0 , F12,MOUSEBACK", {70, 97, 101}, {}},
        {"None, MouseLeft", {105, 98}, {}},
        {",, W,", {23}, {}},
        {"Jump key, W", {23}, {"Jump key"}},
        {"Ctr, Ctrll", {}, {"Ctr", "Ctrll"}},
        {"", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> unknown;
        EXPECT_EQ(bindings::parse_key_list(c.text, unknown), c.keys);
        EXPECT_EQ(unknown, c.unknown);
    }
}

TEST(KeyNames, ParseActions) {
    std::vector<std::string> unknown;
    const auto actions = bindings::parse_actions(" reload: R ; crouch: Ctrl, MouseBack;; jump ; : K", unknown);
    EXPECT_EQ(actions, (std::vector<NamedAction>{{net_state::NameInterner::intern("reload"), {18}},
                                                 {net_state::NameInterner::intern("crouch"), {43, 101}}}));
    EXPECT_EQ(unknown, (std::vector<std::string>{"jump (actions go \"name: keys; name: keys\")",
                                                 ": K (actions go \"name: keys; name: keys\")"}));
}

TEST(KeyNames, TableNames) {
    EXPECT_EQ(input::key_name(1), "A");
    EXPECT_EQ(input::key_name(97), "F12");
    EXPECT_EQ(input::key_name(98), "MouseLeft");
    EXPECT_EQ(input::key_name(105), "None");
    EXPECT_EQ(input::key_name(0), std::nullopt);
    EXPECT_EQ(input::key_name(106), std::nullopt);
    for (const CodeName& row : key_names) {
        SCOPED_TRACE(std::string(row.name));
        EXPECT_EQ(bindings::parse_key_name(row.name), row.code) << "every table name reads back";
    }
}

TEST(KeyBindings, RebindsReplaceKeys) {
    KeyBindings named = defaults();
    named.named = {{net_state::NameInterner::intern("fire"), {18}},
                   {net_state::NameInterner::intern("reload"), {18}}};
    struct Case {
        const char* name;
        KeyBindings base;
        Rebinds rebinds;
        const char* action;
        KeyList expected;
    };
    const Case cases[] = {
        {"unknown action changes nothing", defaults(), {{{"jump", "K"}}}, "throttle", {23, 37}},
        {"None alone empties", defaults(), {{{"fire", "None"}}}, "fire", {}},
        {"None before a key stays", defaults(), {{{"fire", "None, MouseLeft"}}}, "fire", {105, 98}},
        {"trailing None dropped", defaults(), {{{"throttle", "W, None, None"}}}, "throttle", {23}},
        {"quickslot with empty text", defaults(), {{{"quickslots/3", ""}}}, "quickslots/3", {105}},
        {"quickslot takes first key", defaults(), {{{"quickslots/0", "K, L"}}}, "quickslots/0", {11}},
        {"quickslot past the end", defaults(), {{{"quickslots/9", "K"}}}, "quickslots/9", {}},
        {"unknown key names dropped", defaults(), {{{"brake", "Nope, K"}}}, "brake", {11}},
        {"named shadows fixed", named, {{{"fire", "L"}}}, "fire", {12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KeyBindings out = c.base.with_rebinds(c.rebinds);
        EXPECT_EQ(out.keys_of(c.action), c.expected);
    }
    // The shadowed fixed list is untouched.
    EXPECT_EQ(named.with_rebinds({{{"fire", "L"}}}).fire, KeyList{98});
    // Nothing for a rebind of an unknown name.
    EXPECT_EQ(defaults().with_rebinds({{{"jump", "K"}}}), defaults());
}

TEST(KeyBindings, ActionNamesAndLookups) {
    KeyBindings b = defaults();
    b.quickslots = keys("1, 2");
    b.named = {{net_state::NameInterner::intern("reload"), {18}}};
    EXPECT_EQ(b.action_names(),
              (std::vector<std::string>{"throttle", "reverse", "steer_left", "steer_right", "brake", "action",
                                        "respawn", "run", "sit", "interact", "hitch", "seat", "take", "inventory",
                                        "party", "quests", "chat", "fire", "aim", "lock_left", "lock_right",
                                        "quickslots/0", "quickslots/1", "reload"}));
    EXPECT_FALSE(b.set_action("quickslots/").has_value());
    EXPECT_FALSE(b.set_action("quickslots/x").has_value());
    EXPECT_FALSE(b.set_action("Throttle").has_value());
    EXPECT_TRUE(b.set_action("quickslots/1").has_value());
    EXPECT_EQ(b.keys_of("reload"), KeyList{18});
    EXPECT_TRUE(KeyBindings::contains(b.throttle, 37));
    EXPECT_FALSE(KeyBindings::contains(b.throttle, 38));
}

TEST(KeyBindings, DisplayNames) {
    KeyBindings b = defaults();
    b.brake = {45, 80, 77, 63, 67, 105, 104, 0};
    struct Case {
        const char* text;
        std::optional<std::string> label;
    };
    const Case cases[] = {
        {"key throttle: 2", "UP"},     {"key throttle:0", "W"},     {"key  throttle ", "W"},
        {"key throttle: 9", "-"},      {"key throttle: x", "W"},    {"key fire", "LMB"},
        {"key brake: 1", "R SHIFT"},   {"key brake: 2", "NUM ADD"}, {"key brake: 3", "NUM 7"},
        {"key brake: 4", "\\"},        {"key brake: 5", "`"},       {"key brake: 6", "-"},
        {"key brake: 7", "WHEEL DOWN"}, {"key brake: 8", "?"},      {"key nothing", "-"},
        {"key quickslots/0", "1"},     {"keys fire", std::nullopt}, {"throttle", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(input::binding_display_name(b, c.text), c.label);
    }
}

}  // namespace
}  // namespace korvale
