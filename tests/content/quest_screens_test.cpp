// The quest talk, the quests on the HUD and the quest marks, through the runtime with quests of the
// test's own.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <glm/gtc/matrix_transform.hpp>

#include "content/Code/UI/quest_texts.h"
#include "screens_fixture.h"

namespace korvale {
namespace {

using namespace screens_test;

// Quests at the well (its giver) and one taken in at the gate.
const QuestDef* test_quest(std::string_view name) {
    // Static, so the pointers handed out below stay valid for the whole run. The quests differ on
    // purpose: "mail" is handed in away from its giver, "guard" has a bonus goal and no offer
    // text, and "scout" has no text for handing in.
    static const std::vector<QuestDef> quests = {
        {.name = "water", .title = "WATER RUN", .offer = "Fetch water.", .hand_in_text = "Good, water.",
         .giver = "well", .goals = {{.text = "FILL CANS", .count = 3}}, .money = 50, .experience = 100},
        {.name = "scout", .title = "SCOUT", .offer = "Look around.", .giver = "well",
         .goals = {{.text = "SEE THE TOWER", .count = 1}}, .experience = 5},
        {.name = "rats", .title = "RATS", .offer = "Kill rats.", .hand_in_text = "Rats, gone.", .giver = "well",
         .goals = {{.text = "RATS", .count = 2}}, .experience = 7},
        {.name = "mail", .title = "MAIL", .offer = "Take this.", .hand_in_text = "Mail, thanks.", .giver = "well",
         .hand_in_object = "gate", .goals = {{.text = "DELIVER", .count = 1}}, .experience = 3},
        {.name = "guard", .title = "GUARD", .giver = "well", .goals = {{.text = "STAND", .count = 1}},
         .bonus_name = "awake", .bonus_text = "STAY AWAKE", .bonus_count = 1},
    };
    for (const QuestDef& q : quests)
        if (q.name == name) return &q;
    // Names such as "ghost" end up here. The tests use that to check that the screens skip a quest
    // they cannot look up.
    return nullptr;
}

// These three wrappers have the signatures the runtime calls and add the test's lookup as the last
// argument. The talk has no use for the frame time, so it is dropped.
void talk_step(UiScriptContext& ctx, float) { content::quest_text::refresh_quest_talk(ctx, test_quest); }
void talk_yes(UiScriptContext& ctx) { content::quest_text::quest_talk_yes(ctx, test_quest); }
void hud_step(UiScriptContext& ctx, float dt) { content::quest_text::refresh_quest_hud(ctx, dt, test_quest); }

// Each goal is a pair of the count reached and the count needed, so {1, 3} shows as (1/3). A bonus
// goal's pair follows those of the regular goals.
QuestView entry(std::string name, QuestStage stage, std::vector<std::pair<std::uint32_t, std::uint32_t>> goals = {}) {
    QuestView v;
    v.name = std::move(name);
    v.stage = stage;
    v.goals = std::move(goals);
    return v;
}

// The quest scripts with the test's quests in place of the registry's.
class QuestTest : public ScreensTest {
protected:
    // Starts from the registered QuestTalk handlers and swaps just the two that look up quests, so
    // the remaining buttons run the real code.
    QuestTest() {
        const UiScriptEntry* real_talk = code::find_ui_script("QuestTalk");
        // Static, so the handlers outlive this constructor. They are assigned afresh for each
        // test, which keeps one test's replacements from piling up on another's.
        static std::vector<UiHandler> handlers;
        handlers.assign(real_talk->handlers.begin(), real_talk->handlers.end());
        for (UiHandler& h : handlers)
            if (h.name == "YesPressed") h.function = talk_yes;
        // Opened runs the real per-frame function once: the test's refresh replaces it.
        for (UiHandler& h : handlers)
            if (h.name == "Opened")
                h.function = [](UiScriptContext& ctx) {
                    // Starting at the first quest and drawing at once means the texts are there as
                    // soon as open() returns. Some tests below read them without running a frame.
                    ctx.screen.set_value("which", 0);
                    talk_step(ctx, 0);
                };
        talk = UiScriptEntry{.name = "QuestTalk", .handlers = handlers, .per_frame = talk_step};
        hud = UiScriptEntry{.name = "QuestHud", .per_frame = hud_step};
        // The runtime is replaced by one whose lookup gives out the two entries above. Other
        // screens, such as QuestMark, still get their registered scripts.
        runtime = UiRuntime(&media, [this](std::string_view name) -> const UiScriptEntry* {
            if (name == "QuestTalk") return &talk;
            if (name == "QuestHud") return &hud;
            return code::find_ui_script(name);
        });
    }
    UiScriptEntry talk, hud;
};

TEST_F(QuestTest, TalkPutsWhatIsHandedInFirstAndCyclesThroughTheRest) {
    runtime.frame.talk_target = "well";
    // Of these three, just "water" can be handed in at the well. "mail" is done as well, but its
    // place is the gate, so here it counts as still under way.
    runtime.frame.quests.under_way = {entry("scout", QuestStage::Going), entry("water", QuestStage::Done, {{3, 3}}),
                                      entry("mail", QuestStage::Done, {{1, 1}})};
    runtime.frame.quests.can_take = {"rats", "ghost", "guard"};
    const std::size_t talk_at = open("QuestTalk");
    struct Shown {
        const char* title;
        const char* says;
        bool yes;
        const char* yes_text;
        const char* later;
    };
    // What can be handed in comes first, then what can be taken, then what is under way. "ghost"
    // is left out because the lookup does not know it, which makes five entries, so the sixth step
    // is back at "water".
    const std::vector<Shown> order = {
        {"WATER RUN", "Good, water.", true, "HAND IT IN", "NOT NOW"},
        {"RATS", "Kill rats.", true, "I'LL DO IT", "NOT NOW"},
        {"GUARD", "", true, "I'LL DO IT", "NOT NOW"},
        {"SCOUT", "You know what to do. Come back once it's done.", false, "", "GOODBYE"},
        {"MAIL", "You know what to do. Come back once it's done.", false, "", "GOODBYE"},
        {"WATER RUN", "Good, water.", true, "HAND IT IN", "NOT NOW"},
    };
    // Each pass draws the current quest, checks it and then presses Other, so the next pass sees
    // the following one.
    for (const Shown& s : order) {
        SCOPED_TRACE(s.title);
        (void)frame(talk_at, 0.016f);
        EXPECT_EQ(text(talk_at, "Title"), s.title);
        EXPECT_EQ(text(talk_at, "Says"), s.says);
        EXPECT_EQ(element(talk_at, "Yes").visible, s.yes);
        EXPECT_EQ(text(talk_at, "Yes"), s.yes_text);
        EXPECT_EQ(text(talk_at, "Later"), s.later);
        EXPECT_TRUE(element(talk_at, "Other").visible);
        (void)press(talk_at, "OtherPressed");
    }
    at(talk_at).set_value("which", 0);
    (void)frame(talk_at, 0.016f);
    // A goal that is met shows DONE in place of its 3/3 count.
    EXPECT_EQ(text(talk_at, "Goals"), "- FILL CANS (DONE)");
    EXPECT_EQ(text(talk_at, "Pay"), "50 SCRAP, 100 EXPERIENCE");

    // Kind 1 hands a quest in and kind 0 takes it. No kind means that pressing Yes must not send a
    // quest command.
    struct Yes {
        float which;
        std::optional<std::uint64_t> kind;
        const char* quest;
    };
    // Position 3 is "scout", which is under way and has nothing to accept. Position -2 lies before
    // the start and must act on the first quest instead of reading outside the list.
    for (const Yes& y : {Yes{0, 1u, "water"}, Yes{1, 0u, "rats"}, Yes{3, std::nullopt, ""}, Yes{-2, 1u, "water"}}) {
        SCOPED_TRACE(y.which);
        at(talk_at).set_value("which", y.which);
        const std::vector<UiCommand> out = press(talk_at, "YesPressed");
        const auto asked = all_of<UiCommand::Quest>(out);
        ASSERT_EQ(asked.size(), y.kind ? 1u : 0u);
        if (y.kind) {
            EXPECT_EQ(asked[0]->kind, *y.kind);
            EXPECT_EQ(asked[0]->quest, y.quest);
        }
        // The talk closes whether or not a quest command went out, and it names its own instance,
        // so no other screen is closed by mistake.
        ASSERT_EQ(all_of<UiCommand::CloseInstance>(out).size(), 1u);
        EXPECT_EQ(all_of<UiCommand::CloseInstance>(out)[0]->id, at(talk_at).id);
    }
    EXPECT_EQ(all_of<UiCommand::Back>(press(talk_at, "BackPressed")).size(), 1u);
}

TEST_F(QuestTest, AQuestHandedInElsewhereIsUnderWayAtItsGiverAndDueAtItsHandIn) {
    // The same quest view is used at both places. What changes the talk is whether the target is
    // the quest's giver or its hand_in_object.
    runtime.frame.quests.under_way = {entry("mail", QuestStage::Done, {{1, 1}})};
    runtime.frame.talk_target = "gate";
    const std::size_t at_gate = open("QuestTalk");
    // No frame has run yet: this text comes from the Opened handler.
    EXPECT_EQ(text(at_gate, "Says"), "Mail, thanks.");
    // With a single quest to talk about there is nothing to cycle to, so the button is hidden.
    EXPECT_FALSE(element(at_gate, "Other").visible);
    runtime.screens.clear();

    runtime.frame.talk_target = "well";
    const std::size_t at_well = open("QuestTalk");
    EXPECT_EQ(text(at_well, "Says"), "You know what to do. Come back once it's done.");
    EXPECT_FALSE(element(at_well, "Yes").visible);
    EXPECT_EQ(text(at_well, "Later"), "GOODBYE");

    // Nothing to talk about: the talk closes itself.
    runtime.frame.talk_target = "nobody";
    // The target changes while the talk is open, so it is the per-frame step that must notice the
    // empty list and ask to be closed. The command is merely returned here, not carried out, so
    // the instance can still be read below.
    const std::vector<UiCommand> out = frame(at_well, 0.016f);
    ASSERT_EQ(all_of<UiCommand::CloseInstance>(out).size(), 1u);
    EXPECT_EQ(all_of<UiCommand::CloseInstance>(out)[0]->id, at(at_well).id);
}

TEST_F(QuestTest, TheHudShowsWhatIsLeftToDoAndHostTextsAsGiven) {
    QuestView lost = entry("scout", QuestStage::Lost);
    // The braces test text that comes from the host: they come out doubled, the way format strings
    // spell a literal brace, so the text is shown as given and not taken for a placeholder.
    lost.why = "{money} fell";
    QuestView going = entry("water", QuestStage::Going, {{1, 3}});
    going.count = "{x:65535} LEFT";
    // The regular goal is met and the bonus is not, so the row must move on to the bonus text.
    QuestView guarding = entry("guard", QuestStage::Going, {{1, 1}, {0, 1}});
    guarding.warn = "STAY NEAR";
    runtime.frame.quests.under_way = {going, lost, guarding, entry("rats", QuestStage::Going)};
    const std::size_t hud = open("QuestHud");
    (void)frame(hud, 0.016f);
    EXPECT_EQ(text(hud, "Title_0"), "WATER RUN");
    EXPECT_EQ(text(hud, "Goals_0"), "FILL CANS (1/3)");
    EXPECT_EQ(text(hud, "Goals_1"), "LOST: {{money}} fell");
    EXPECT_EQ(text(hud, "Goals_2"), "STAY AWAKE");  // the regular goal is met; the bonus is left
    EXPECT_TRUE(element(hud, "Warn").visible);
    EXPECT_EQ(text(hud, "Warn"), "STAY NEAR");
    EXPECT_EQ(text(hud, "Count"), "{{x:65535}} LEFT");

    // The second state reuses the open screen, so rows, warning and countdown left from the first
    // must be cleared. Being done does not hide an unmet bonus: "guard" keeps it on a second line,
    // while "water" has none.
    runtime.frame.quests.under_way = {entry("guard", QuestStage::Done, {{1, 1}, {0, 1}}),
                                      entry("water", QuestStage::Done, {{3, 3}}), entry("ghost", QuestStage::Going)};
    (void)frame(hud, 0.016f);
    EXPECT_EQ(text(hud, "Goals_0"), "DONE, TIME TO GET PAID\nSTAY AWAKE");
    EXPECT_EQ(text(hud, "Goals_1"), "DONE, TIME TO GET PAID");
    EXPECT_FALSE(element(hud, "Title_2").visible);  // not registered
    EXPECT_FALSE(element(hud, "Goals_2").visible);
    EXPECT_FALSE(element(hud, "Warn").visible);
    EXPECT_FALSE(element(hud, "Count").visible);
}

TEST_F(QuestTest, TheHudsNoticeShowsFiveSecondsWithItsSound) {
    runtime.frame.quests.notice = "standing";
    // A notice is recognised by a change of its number. One that is already there when the HUD
    // opens is taken as old, so it neither shows nor sounds.
    runtime.frame.quests.notice_number = 4;
    const std::size_t hud = open("QuestHud");
    EXPECT_TRUE(all_of<UiCommand::PlaySound>(frame(hud, 0.016f)).empty());  // the first frame is silent
    EXPECT_FALSE(element(hud, "Note").visible);

    struct Step {
        float dt;
        bool visible;
        float opacity;
    };
    struct Case {
        const char* what;
        std::uint32_t done_before;
        std::vector<QuestView> under_way;
        const char* sound;
    };
    // The sound depends on whether the number of finished quests has grown, counting both those
    // done but still under way and those handed in. From 0 to 1 plays quest_done. Handing in moves
    // a quest from one group to the other, so 1 stays 1 and the plain notice plays.
    const std::vector<Case> cases = {
        {"a quest's goals met", 0, {entry("water", QuestStage::Done, {{3, 3}})}, "quest_done"},
        {"nothing finished", 1, {entry("water", QuestStage::Done, {{3, 3}})}, "notice"},
        {"a quest handed in", 1, {}, "notice"},  // done once: counted the same as before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runtime.frame.quests.under_way = c.under_way;
        runtime.frame.quests.done.clear();
        if (c.under_way.empty()) runtime.frame.quests.done = {{"water", 1}};
        // Overwrites the count the screen remembers from its last frame, so each case sets its own
        // starting point whatever the case before it left behind.
        at(hud).set_value("finished", static_cast<float>(c.done_before));
        runtime.frame.quests.notice = "Ann {x:65535}";
        // The text is the same in each case, so the new number alone makes it a new notice.
        ++runtime.frame.quests.notice_number;
        const std::vector<UiCommand> out = frame(hud, 0.5f);
        const auto sounds = all_of<UiCommand::PlaySound>(out);
        ASSERT_EQ(sounds.size(), 1u);
        EXPECT_EQ(sounds[0]->sound, c.sound);
        EXPECT_FLOAT_EQ(sounds[0]->volume, 0.8f);
        EXPECT_EQ(text(hud, "Note"), "Ann {{x:65535}}");
        // The five seconds start after the frame that shows the notice, whose own 0.5 s does not
        // count. After 3.5 s there are 1.5 s left and it is still opaque, after 4.5 s the
        // remaining 0.5 s gives opacity 0.5, and at 5.1 s it is gone. The sound must not repeat in
        // any of these frames.
        for (const Step& s : {Step{3.5f, true, 1.0f}, Step{1.0f, true, 0.5f}, Step{0.6f, false, 0}}) {
            EXPECT_TRUE(all_of<UiCommand::PlaySound>(frame(hud, s.dt)).empty());
            EXPECT_EQ(element(hud, "Note").visible, s.visible);
            if (s.visible) {
                EXPECT_NEAR(element(hud, "Note").opacity, s.opacity, 1e-5f);
            }
        }
    }
}

TEST_F(QuestTest, TheMarkFadesInFrontOfAGoalAndFarOff) {
    struct Case {
        float distance;
        bool goal;
        float opacity;
        bool far;
    };
    // The near fade applies to goals alone: at 6 a goal is at half opacity and another mark at
    // full. Far away both kinds drop to 0.75. The distance text is off at 6 and on at 20.
    const std::vector<Case> cases = {
        {2, true, 0, false},        {6, true, 0.5f, false},     {6, false, 1, false},
        {20, true, 1, true},        {300, true, 0.75f, true},   {300, false, 0.75f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        // The mark gets its distance and goal flag as values when it is opened, so each case opens
        // a new one and clears it afterwards.
        Values v;
        v.set_number("distance", c.distance);
        v.set_number("goal", c.goal ? 1.0f : 0.0f);
        const std::size_t mark = open("QuestMark", v);
        (void)frame(mark, 0.016f);
        EXPECT_NEAR(element(mark, "Mark").opacity, c.opacity, 1e-5f);
        EXPECT_EQ(element(mark, "Far").visible, c.far);
        runtime.screens.clear();
    }
}

// A named rectangle of a laid-out screen.
struct Box {
    std::string name;
    Rect rect;
};

// Fails once for every two boxes that overlap.
void expect_apart(const std::vector<Box>& boxes) {
    // The inner loop starts after a, so a pair is tested once and a box never against itself. The
    // checks do not stop at a failure, so a single run lists each collision.
    for (std::size_t a = 0; a < boxes.size(); ++a)
        for (std::size_t b = a + 1; b < boxes.size(); ++b) {
            const Rect& x = boxes[a].rect;
            const Rect& y = boxes[b].rect;
            // The comparisons are strict, so boxes that merely touch are apart: one ending at y =
            // 20 and one starting at y = 20 pass.
            EXPECT_FALSE(x.x < y.right() && y.x < x.right() && x.y < y.bottom() && y.y < x.bottom())
                << boxes[a].name << " runs into " << boxes[b].name;
        }
}

// The escort's dispatcher, with the bundled quest and its long texts, at the sizes the low-resolution
// interface takes (a wide window of any size, and a 4:3 one at the least height): no text runs out
// of its own box or into another text or a button, and the panel stays on the screen.
TEST_F(ScreensTest, TheEscortTalkKeepsItsLongTextsApart) {
    // This test uses ScreensTest and not QuestTest, so the quest comes from the registry and its
    // real texts are measured. Met and unmet goals are mixed here because the two read differently
    // and so differ in length.
    QuestView going = entry("ConvoyEscort", QuestStage::Going, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {3, 9}});
    QuestView done = entry("ConvoyEscort", QuestStage::Done, {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {9, 9}});
    struct Case {
        const char* what;
        std::vector<QuestView> under_way;
        std::vector<std::string> can_take;
    };
    const std::vector<Case> cases = {
        {"offered", {}, {"ConvoyEscort"}},
        {"under way", {going}, {}},
        {"handed in", {done}, {}},
    };
    runtime.frame.talk_target = "Yard_Dispatcher";
    for (const auto& [w, h] : {std::pair<std::uint32_t, std::uint32_t>{640, 360}, {480, 360}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{} at {} x {}", c.what, w, h));
            runtime.frame.quests.under_way = c.under_way;
            runtime.frame.quests.can_take = c.can_take;
            const std::size_t talk = open("QuestTalk");
            std::vector<GameAction> actions;
            // The script's output takes effect when its commands are processed, so this has to
            // come before the layout. The collected actions are not looked at.
            runtime.process_commands(frame(talk, 0.016f), defs, shared, actions);  // binds the texts shown
            lay_out(w, h);
            // An empty text would fit anywhere and pass the checks below without proving anything.
            ASSERT_FALSE(text(talk, "Goals").empty());
            ASSERT_FALSE(text(talk, "Pay").empty());

            const std::vector<UiPlacement>& placed = at(talk).placements;
            ASSERT_FALSE(placed.empty());
            // The first placement is the panel that holds the others. It must lie on the screen
            // and the boxes must lie in it, which together keeps each text and button on the
            // screen.
            const Rect panel = placed[0].rect;
            EXPECT_GE(panel.x, 0.0f);
            EXPECT_GE(panel.y, 0.0f);
            EXPECT_LE(panel.right(), static_cast<float>(w));
            EXPECT_LE(panel.bottom(), static_cast<float>(h));
            std::vector<Box> boxes;
            for (const UiPlacement& p : placed) {
                // A placement carries a path and a rectangle, not the element itself, so the
                // element is looked up in the live tree, where the bound texts are.
                const Element* e = Element::at_path(at(talk).live, p.path);
                if (const auto* t = std::get_if<TextProps>(&e->kind)) {
                    // A text without a name is reported by its content, so a failure can still be
                    // traced to it.
                    const std::string name = e->name.empty() ? t->text : e->name;
                    // Measures with the element's own font, scale, wrapping and line spacing at
                    // the width it was given, so the height includes the extra lines that wrapping
                    // makes.
                    const std::array<float, 2> ink =
                        media.font(t->font)->measure(t->text, t->scale, t->wrap, p.rect.w, t->line_spacing);
                    EXPECT_LE(ink[0], p.rect.w) << name;
                    EXPECT_LE(ink[1], p.rect.h) << name << " needs " << ink[1] << " px, has " << p.rect.h;
                    boxes.push_back({name, p.rect});
                } else if (std::holds_alternative<ButtonProps>(e->kind)) {
                    boxes.push_back({e->name, p.rect});
                }
            }
            for (const Box& b : boxes) {
                EXPECT_TRUE(b.rect.x >= panel.x && b.rect.y >= panel.y && b.rect.right() <= panel.right() &&
                            b.rect.bottom() <= panel.bottom())
                    << b.name << " leaves the panel";
            }
            expect_apart(boxes);
            // Each case opens its own talk, so nothing from one size or stage carries over into
            // the next.
            runtime.screens.clear();
        }
    }
}

// The escort's marks in words: each label shows whole, in the HUD's text size or larger with an
// outline, clear of the sign above it and of the distance below it.
TEST_F(ScreensTest, TheMarksLabelReadsWholeBetweenItsSignAndItsDistance) {
    const std::vector<std::string> labels = {"Man the gun", "Guard the truck while it fills up",
                                             "The convoy, on its way back"};
    for (const std::string& label : labels) {
        SCOPED_TRACE(label);
        Values v;
        v.set_point("at", Vec3{0, 0, -5});
        v.set_text("text", label);
        v.set_number("goal", 1);
        // Far enough for the distance text to show, which the check below the label needs. The
        // fade test has it hidden at 6 and shown at 20.
        v.set_number("distance", 40);
        const std::size_t mark = open("QuestMark", v);
        std::vector<GameAction> actions;
        runtime.process_commands(frame(mark, 0.016f), defs, shared, actions);  // binds the texts shown
        lay_out();
        // These stay empty until the element is found, so a renamed or missing one stops the test
        // at the assert below and is not read as a rectangle.
        std::optional<Rect> sign, words, far;
        for (const UiPlacement& p : at(mark).placements) {
            const Element* e = Element::at_path(at(mark).live, p.path);
            const auto* t = std::get_if<TextProps>(&e->kind);
            if (!t) continue;
            // The sign is recognised by its text, the other two by element name. Changing the
            // sign's letter in the screen means changing it here too.
            if (t->text == "V") sign = p.rect;
            if (e->name == "Far") far = p.rect;
            if (e->name != "Label") continue;
            words = p.rect;
            EXPECT_EQ(t->text, label);
            EXPECT_GE(t->scale, 1.0f);
            EXPECT_GT(t->outline[3], 0.0f);
            // Measured without wrapping, so the label has to fit its box on a single line.
            const std::array<float, 2> ink = media.font(t->font)->measure(t->text, t->scale, false, 0, 0);
            EXPECT_LE(ink[0], p.rect.w) << "cut off";
            EXPECT_LE(ink[1], p.rect.h) << "cut off";
            // A lower limit as well: a font that measured next to nothing would pass the two
            // checks above.
            EXPECT_GE(ink[1], 5.0f);
        }
        ASSERT_TRUE(sign && words && far);
        // Top to bottom the order is sign, label, distance. Sharing an edge is allowed.
        EXPECT_LE(sign->bottom(), words->y);
        EXPECT_LE(words->bottom(), far->y);
        runtime.screens.clear();
    }
}

// The escort on the HUD while the player talks to the dispatcher in the yard, at the sizes the
// low-resolution interface takes (any wide window, and a 4:3 one): the countdown, the goals, the warning
// and the notice stay clear of one another and of the talk prompt over the dispatcher's head, and a goal
// line never ends on a short word of its own.
TEST_F(ScreensTest, TheEscortOnTheHudKeepsClearOfTheTalkPromptAndWrapsWhole) {
    // Looked up for the bonus and goal texts used below. The assert stops the test here if the
    // quest is not registered, since the pointer is dereferenced further down.
    const QuestDef* escort = code::quest("ConvoyEscort");
    ASSERT_NE(escort, nullptr);
    QuestView waiting = entry("ConvoyEscort", QuestStage::Going, {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 9}});
    waiting.count = "THE CONVOY LEAVES IN 1:59";
    waiting.warn = "Back to the convoy! 9";
    runtime.frame.quests.under_way = {waiting};
    runtime.frame.quests.notice = "Guard the truck while it fills up";
    // These are lines the goals column can hold in other stages. A single frame shows one stage,
    // so they are wrapped separately below in the column width that the layout gives.
    std::vector<std::string> goal_lines = {"DONE, TIME TO GET PAID", "LOST: The fuel truck was blown up",
                                           "LOST: The convoy went on without you",
                                           fmt::format("{} (3/{})", escort->bonus_text, escort->bonus_count)};
    for (const QuestGoal& g : escort->goals) goal_lines.emplace_back(g.text);

    // The walker's camera: 6 m behind and 2.5 m above the player, looking at 1.5 m over its feet, with a
    // vertical field of 60 degrees; the prompt floats 2.1 m over the feet of the one talked to, who
    // stands in talking range in front. The mouse tips the look a little up or down.
    struct View {
        float ahead, look;  // metres to the dispatcher; metres the look point is raised
    };
    const std::vector<View> views = {{0.6f, 0}, {1.5f, 0}, {2.4f, 0}, {1.5f, -0.6f}, {1.5f, 0.6f}};
    for (const auto& [w, h] : {std::pair<std::uint32_t, std::uint32_t>{640, 360}, {480, 360}}) {
        for (const View& v : views) {
            SCOPED_TRACE(fmt::format("{} m ahead, look {} m, at {} x {}", v.ahead, v.look, w, h));
            const glm::mat4 projection = glm::perspective(glm::radians(60.0f), float(w) / float(h), 0.1f, 500.0f);
            // The camera stands at z = -6 and looks towards +Z, so a dispatcher v.ahead metres in
            // front is at positive z. Raising the look point tilts the view and so shifts the
            // prompt on the screen, while the eye stays where it is.
            const glm::mat4 view = glm::lookAt(glm::vec3(0, 2.5f, -6), glm::vec3(0, 1.5f + v.look, 0), glm::vec3(0, 1, 0));
            const glm::mat4 m = projection * view;
            // A glm matrix stores its 16 floats in a row, column after column, so the copy keeps
            // that order.
            std::copy(&m[0][0], &m[0][0] + 16, runtime.frame.view_projection.begin());
            // Clears the values bound for the previous view before the prompt's point and name are
            // set again.
            runtime.frame.bound = {};
            runtime.frame.bound.set_point("interact", Vec3{0, 2.1f, v.ahead});
            runtime.frame.bound.set_text("interact_name", "TALK");
            const std::size_t hud = open("Hud");
            const std::size_t quests = open("QuestHud");  // drawn over the HUD, so after it
            std::vector<GameAction> actions;
            // The first frame takes the notice it finds as old, so one frame runs with number 1
            // and a second with number 2. Without the first, the notice would stay hidden and its
            // box would be missing from the count below.
            runtime.frame.quests.notice_number = 1;
            runtime.process_commands(frame(quests, 0.016f), defs, shared, actions);
            runtime.frame.quests.notice_number = 2;  // a new notice shows
            runtime.process_commands(frame(quests, 0.016f), defs, shared, actions);  // binds the texts shown
            lay_out(w, h);
            // Makes sure the index still points at the HUD after the commands have been processed,
            // before its placements are read.
            ASSERT_EQ(at(hud).name, "Hud");

            std::vector<Box> boxes;
            for (std::size_t screen : {hud, quests}) {
                for (const UiPlacement& p : at(screen).placements) {
                    const Element* e = Element::at_path(at(screen).live, p.path);
                    // The prompt is taken whole, by the rectangle of its element. Apart from it,
                    // just the quest screen's visible, non-empty texts are collected, since hidden
                    // or empty ones cannot cover anything.
                    if (e->name == "Interact") boxes.push_back({e->name, p.rect});
                    const auto* t = std::get_if<TextProps>(&e->kind);
                    if (screen != quests || t == nullptr || !e->visible || t->text.empty()) continue;
                    boxes.push_back({e->name, p.rect});
                    const std::array<float, 2> ink =
                        media.font(t->font)->measure(t->text, t->scale, t->wrap, p.rect.w, t->line_spacing);
                    EXPECT_LE(ink[0], p.rect.w) << e->name << " is cut off";
                    EXPECT_GE(p.rect.x, 0.0f) << e->name;
                    EXPECT_LE(p.rect.right(), float(w)) << e->name;
                }
            }
            std::string names;
            for (const Box& b : boxes) names += " " + b.name;
            // The exact count matters because a box that was not found could not overlap and would
            // pass unnoticed. The names in the message show which one is missing.
            ASSERT_EQ(boxes.size(), 6u) << "the prompt, a title, its goals, warning, countdown and notice:" << names;
            expect_apart(boxes);

            // Every line the goals can show, wrapped in the goals' column as laid out.
            if (&v == &views.front()) {
                // The address comparison above picks the first view, so this part runs once for
                // each window size. The camera moves the prompt but not the goals column, so
                // repeating it for the other views would add nothing.
                const auto& props = std::get<TextProps>(element(quests, "Goals_0").kind);
                float column = 0;
                for (const UiPlacement& p : at(quests).placements)
                    if (Element::at_path(at(quests).live, p.path)->name == "Goals_0") column = p.rect.w;
                for (const std::string& line : goal_lines) {
                    const std::vector<TextLine> wrapped =
                        media.font(props.font)->wrap_lines(line, props.scale, true, column);
                    ASSERT_FALSE(wrapped.empty());
                    const std::string_view last = wrapped.back().text;
                    // Fails when a wrapped text ends on one word of at most six characters. A last
                    // line "up" fails, "fills up" passes because it holds a space, and a text that
                    // fits on one line is not judged.
                    EXPECT_FALSE(wrapped.size() > 1 && last.find(' ') == std::string_view::npos && last.size() <= 6)
                        << "'" << line << "' leaves '" << last << "' on a line of its own";
                }
            }
            runtime.screens.clear();
        }
    }
}

}  // namespace
}  // namespace korvale
