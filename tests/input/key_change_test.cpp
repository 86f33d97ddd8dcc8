#include "input/key_change.h"
#include "tests/input/key_lists.h"

#include <gtest/gtest.h>

namespace korvale {
namespace {

using test_helpers::keys;

KeyBindings defaults() {
    KeyBindings b;
    b.throttle = keys("W, Up");
    b.brake = keys("B");
    b.quickslots = keys("1, 2, 3, 4, 5, 6");
    b.lock_left = keys("Q");
    b.lock_right = keys("E");
    b.interact = keys("E");
    b.fire = keys("MouseLeft");
    b.aim = keys("MouseRight");
    return b;
}

TEST(KeyChange, BindsTakesAndSaves) {
    struct Step {
        std::optional<std::string> action;
        std::size_t slot;
        const char* key;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::map<std::string, std::string> rebinds;
        std::optional<std::string> taken;
    };
    const Case cases[] = {
        {"a key taken from another action", {{"aim", 0, "MouseLeft"}}, {{"aim", "MouseLeft"}, {"fire", ""}}, "fire"},
        {"a slot past the end", {{"throttle", 3, "K"}}, {{"throttle", "W, Up, None, K"}}, {}},
        {"None into the last slot", {{"throttle", 1, "None"}}, {{"throttle", "W"}}, {}},
        {"None into the first slot", {{"throttle", 0, "None"}}, {{"throttle", "None, Up"}}, {}},
        {"a key moves within its action", {{"throttle", 1, "W"}}, {{"throttle", "None, W"}}, {}},
        {"lock keys are their own group", {{"lock_left", 0, "MouseLeft"}}, {{"lock_left", "MouseLeft"}}, {}},
        {"within the lock group", {{"lock_right", 0, "Q"}}, {{"lock_left", ""}, {"lock_right", "Q"}}, "lock_left"},
        {"a quickslot gives its key away",
         {{"quickslots/2", 0, "K"}, {"fire", 0, "K"}},
         {{"fire", "K"}, {"quickslots/2", "None"}},
         "quickslots/2"},
        {"a reset after changes", {{"aim", 0, "MouseLeft"}, {{}, 0, "None"}}, {}, {}},
        {"an unknown action changes nothing", {{"jump", 0, "K"}}, {}, {}},
        {"a slot beyond the bound changes nothing", {{"throttle", input::max_key_slots, "K"}}, {}, {}},
        {"a huge slot changes nothing", {{"throttle", std::size_t(1) << 40, "K"}}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rebinds rebinds;
        input::KeyChange change;
        for (const Step& s : c.steps) {
            change = input::change_keys(defaults(), rebinds, s.action, s.slot, *bindings::parse_key_name(s.key));
            rebinds = change.rebinds;
        }
        EXPECT_EQ(rebinds.keys, c.rebinds);
        EXPECT_EQ(change.taken, c.taken);
    }
}

TEST(KeyChange, LaterChangesStartFromTheRebinds) {
    Rebinds rebinds{{{"throttle", "K"}}};
    const auto change = input::change_keys(defaults(), rebinds, std::string("brake"), 0, 11);  // K
    EXPECT_EQ(change.rebinds.keys, (std::map<std::string, std::string>{{"brake", "K"}, {"throttle", ""}}));
    EXPECT_EQ(change.taken, "throttle");
    EXPECT_EQ(defaults().with_rebinds(change.rebinds).throttle, KeyList{});
}

}  // namespace
}  // namespace korvale
