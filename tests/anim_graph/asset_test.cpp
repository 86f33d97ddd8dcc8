/*
 * Feeds short graph texts to AnimGraphAsset::deserialize and checks what comes back: either an
 * asset or an error text that carries a line and column. The first test runs a table of small
 * texts that must read or fail, the second pins the value a field takes when its key is absent,
 * and the third sets the keys and reads the values back. The last asset also goes through
 * graph_meshes, which lists the mesh part of the references it holds. The tests share no state, so
 * they can run in any order.
 */
#include "anim_graph/anim_graph_asset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace korvale {
namespace {

TEST(AnimGraphAsset, ReadsDefaultsVariantsAndRefusesBadRecords) {
    struct Case {
        const char* name;
        const char* text;
        const char* error;  // null: reads
    };
    // Errors are matched as fragments, so a row can pin the whole message, only its wording, or
    // only its position. In "() ()" the second record opens at column 4, and in "(entry: 3)" the
    // number stands at column 9. The blend rows show that an empty points list is accepted while
    // leaving out the key is not.
    const Case cases[] = {
        {"empty record", "()", nullptr},
        {"named record", "AnimGraphAsset()", nullptr},
        {"another record name", "Graph()", "1:1: expected 'AnimGraphAsset' or '(', found 'Graph'"},
        {"state with a name only", R"((states: [(name: "idle")]))", nullptr},
        {"state name twice", R"((states: [(name: "a", name: "b")]))", "duplicate field"},
        {"unknown key skipped", R"((states: [(name: "a", colour: [1, (x: 2)])]))", nullptr},
        {"typed records", R"((states: [GraphState(name: "a")], params: [GraphParam(name: "p")],
            transitions: [Transition(conditions: [Condition(param: "p")])]))",
         nullptr},
        {"wrongly typed record", R"((states: [Transition(name: "a")]))", "expected 'GraphState'"},
        {"blend without points", R"((states: [(motion: Blend(param: "speed"))]))", "missing field 'points'"},
        {"blend without param", R"((states: [(motion: Blend(points: []))]))", "missing field 'param'"},
        {"blend with an empty list", R"((states: [(motion: Blend(param: "speed", points: []))]))", nullptr},
        {"bool and is-false", R"((params: [(kind: Bool)], transitions: [(conditions: [(test: IsFalse)])]))",
         nullptr},
        {"kind in other case", R"((params: [(kind: bool)]))", "unknown variant 'bool'"},
        {"test in other case", R"((transitions: [(conditions: [(test: isfalse)])]))", "unknown variant"},
        {"motion in other case", R"((states: [(motion: clip("a/b"))]))", "unknown variant 'clip'"},
        {"text after the record", "() ()", "1:4:"},
        {"wrong value type", R"((entry: 3))", "1:9:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<AnimGraphAsset> got = AnimGraphAsset::deserialize(c.text);
        if (c.error) {
            // A failed ASSERT leaves the whole test, so later rows do not run; it is needed here
            // because the next line reads the error, which a successful result does not have. The
            // other branch can use EXPECT and go on to the next row.
            ASSERT_FALSE(got.ok());
            EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
        } else {
            EXPECT_TRUE(got.ok()) << got.error();
        }
    }
}

TEST(AnimGraphAsset, MissingKeysTakeTheirDefaults) {
    const Result<AnimGraphAsset> empty = AnimGraphAsset::deserialize("()");
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(*empty, AnimGraphAsset{});
    EXPECT_TRUE(empty->states.empty() && empty->params.empty() && empty->transitions.empty());
    EXPECT_EQ(empty->entry, "");

    // The unknown key holds a nested value, Some(3), which the reader has to step over as a whole
    // to reach the rest of the record. The text also ends its last field with a comma.
    const Result<AnimGraphAsset> g = AnimGraphAsset::deserialize(R"((
        states: [(name: "idle", unknown: Some(3))],
        transitions: [(from: "idle", to: "walk")],
        params: [(name: "on", kind: Bool, default: 1), (name: "hit", kind: Trigger, default: 5)],
    ))");
    ASSERT_TRUE(g.ok()) << g.error();
    const GraphState& s = g->states.at(0);
    EXPECT_EQ(s.name, "idle");
    EXPECT_EQ(s.motion, Motion{});
    // std::get throws when the variant holds another form, so this line also proves that a state
    // without a motion holds a Clip.
    EXPECT_EQ(std::get<Motion::Clip>(s.motion.form).reference, "");
    EXPECT_TRUE(s.looping);
    EXPECT_EQ(s.speed, 1.0f);
    const Transition& t = g->transitions.at(0);
    EXPECT_TRUE(t.conditions.empty());
    EXPECT_EQ(t.blend, 0.12f);
    EXPECT_EQ(t.hold, (std::array<float, 2>{0.0f, 0.0f}));
    EXPECT_FALSE(t.at_end);
    // Pins the number behind the enumerator as well as its name, so reordering ParamKind would
    // fail here.
    EXPECT_EQ(static_cast<int>(g->params.at(0).kind), 1);
    EXPECT_EQ(g->params.at(0).default_value, 1.0f);
    EXPECT_EQ(g->params.at(1).kind, ParamKind::trigger);
}

TEST(AnimGraphAsset, ReadsEveryField) {
    const Result<AnimGraphAsset> g = AnimGraphAsset::deserialize(R"(AnimGraphAsset(
        description: "walker",
        mesh: "man",
        params: [(name: "speed", kind: Float, default: 0.5)],
        states: [
            (name: "idle", motion: Clip("man/idle"), looping: false, speed: 2, speed_param: "speed",
             tag: "sitting", pos: (1, 2)),
            (name: "move", motion: Blend(param: "speed", points: [
                BlendPoint(value: 4, clip: "man/run", sync: true), (value: NaN, clip: " man / walk ")])),
            (name: "fidget", motion: Random(["man/a", "other/b"])),
        ],
        transitions: [(from: "*", to: "move", conditions: [(param: "speed", test: IsTrue),
                       (param: "speed", test: Less, value: -1)], at_end: true, hold: (0.1, 0.3), blend: 0)],
        entry: "move",
        any_pos: (3, 4),
    ))");
    ASSERT_TRUE(g.ok()) << g.error();
    EXPECT_EQ(g->description, "walker");
    EXPECT_EQ(g->entry, "move");
    EXPECT_EQ(g->any_pos, (std::array<float, 2>{3.0f, 4.0f}));
    EXPECT_EQ(g->states[0].tag, "sitting");
    EXPECT_FALSE(g->states[0].looping);
    EXPECT_EQ(g->states[0].speed_param, "speed");
    EXPECT_EQ(g->states[0].pos, (std::array<float, 2>{1.0f, 2.0f}));
    const auto& blend = std::get<Motion::Blend>(g->states[1].motion.form);
    EXPECT_EQ(blend.param, "speed");
    ASSERT_EQ(blend.points.size(), 2u);
    EXPECT_TRUE(blend.points[0].sync);
    // NaN compares unequal to itself, so EXPECT_EQ could not check this value.
    EXPECT_TRUE(std::isnan(blend.points[1].value));
    const auto& random = std::get<Motion::Random>(g->states[2].motion.form);
    EXPECT_EQ(random.references, (std::vector<std::string>{"man/a", "other/b"}));
    const Transition& t = g->transitions[0];
    EXPECT_EQ(t.conditions[0].test, korvale::Test::is_true);
    EXPECT_EQ(t.conditions[1].test, korvale::Test::less);
    EXPECT_EQ(t.conditions[1].value, -1.0f);
    EXPECT_TRUE(t.at_end);
    EXPECT_EQ(t.hold, (std::array<float, 2>{0.1f, 0.3f}));
    EXPECT_EQ(t.blend, 0.0f);

    // The expected list is the graph's own mesh, then one entry for each clip reference in state
    // order: man/idle, man/run, " man / walk ", man/a and other/b. Repeats are kept, and the
    // spaces around the mesh name are trimmed.
    EXPECT_EQ(anim_graph::graph_meshes(*g),
              (std::vector<std::string>{"man", "man", "man", "man", "man", "other"}));
}

}  // namespace
}  // namespace korvale
