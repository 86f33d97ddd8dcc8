#include "game/keep/keep.h"

#include "game/world/world.h"
#include "tests/game/world/step_doubles.h"
#include "tests/protocol/alloc_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace korvale {
namespace {

using nlohmann::json;
using step_test::FakeModule;
using step_test::StepWorld;

json parsed(std::string_view text) {
    Result<json> v = keep::parse_json(text);
    EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error());
    return v.ok() ? *v : json();
}

// A module that saves a part of its own.
class SavingModule final : public ModuleRuntime {
public:
    explicit SavingModule(std::uint32_t version) : version_(version) {}
    TypeId type_id() const override { return TypeId{18, 2}; }
    void tick(TickContext&) override {}
    std::optional<SavedPart> save() const override {
        return SavedPart{.value = json{{"n", 7}}, .version = version_};
    }

private:
    std::uint32_t version_;
};

// A reader's failure text, or "(read)" when it reads.
template <auto Read>
std::string reader_text(const json& v) {
    auto r = Read(v);
    return r.ok() ? std::string("(read)") : r.error();
}

TEST(KeepJson, WritesKeysInByteOrderAndFloatsShortest) {
    json v = json::object();
    v["quests"] = 1;
    v["Health"] = 2;
    v["inventory"] = 3;
    v["\xc3\xa9t\xc3\xa9"] = 4;  // "été": its first byte sorts after every ASCII letter
    v["Shooter"] = 5;
    v["f"] = json::array({static_cast<double>(0.1f), static_cast<double>(0.5f), 1e300, nullptr,
                          std::numeric_limits<double>::quiet_NaN(), -3, "a\"\n", -0.0});
    EXPECT_EQ(keep::write_json(v),
              "{\"Health\":2,\"Shooter\":5,\"f\":[0.1,0.5,1e+300,null,null,-3,\"a\\\"\\n\",-0.0],\"inventory\":3,"
              "\"quests\":1,\"\xc3\xa9t\xc3\xa9\":4}");
    EXPECT_EQ(keep::write_json(parsed(keep::write_json(v))), keep::write_json(v));
}

TEST(KeepJson, ParsingRefusesRepeatedKeysDeepNestingAndBadText) {
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"a repeated key", R"({"item": "A", "count": 1, "item": "B"})", "duplicate field `item`"},
        {"a repeated key deeper", R"({"a": {"x": 1, "x": 2}})", "duplicate field `x`"},
        {"equal keys in two objects", R"({"a": {"x": 1}, "b": {"x": 2}})", nullptr},
        {"64 levels", std::string(64, '[') + std::string(64, ']'), nullptr},
        {"65 levels", std::string(65, '[') + std::string(65, ']'), "it nests deeper than 64 levels"},
        {"a million levels", std::string(1000000, '['), "it nests deeper than 64 levels"},
        {"cut short", R"({"item": )",
         "parse error at line 1, column 10: syntax error while parsing value - unexpected end of input; expected "
         "'[', '{', or a literal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<json> v = keep::parse_json(c.text);
        if (c.error != nullptr) {
            ASSERT_FALSE(v.ok());
            EXPECT_EQ(v.error(), c.error);
        } else {
            EXPECT_TRUE(v.ok()) << v.error();
        }
    }
}

TEST(KeepShapes, ReadFailuresSayWhatWasSeenAndExpected) {
    using Reader = std::string (*)(const json&);
    struct Case {
        const char* name;
        const char* text;
        Reader read;
        const char* error;
    };
    const Reader stack = reader_text<keep::read_stack>;
    const Reader progress = reader_text<keep::read_progress>;
    const Reader place = reader_text<keep::read_place>;
    const Reader done = reader_text<keep::read_done_quest>;
    const Reader inventory = reader_text<keep::read_inventory>;
    const Reader book = reader_text<keep::read_quest_book>;
    const Reader health = reader_text<keep::read_health>;
    const Reader shooter = reader_text<keep::read_shooter>;
    const Case cases[] = {
        {"missing count", R"({"item": "Canteen"})", stack, "missing field `count`"},
        {"stack array too short", R"(["Canteen"])", stack, "invalid length 1, expected struct KeptStack with 4 elements"},
        {"stack array too long", R"(["Canteen", 1, {}, 0, 5])", stack,
         "invalid length 5, expected struct KeptStack with 4 elements"},
        {"stack of a number", "5", stack, "invalid type: integer `5`, expected struct KeptStack"},
        {"count a string", R"({"item": "A", "count": "x"})", stack, "invalid type: string \"x\", expected u32"},
        {"count negative", R"({"item": "A", "count": -1})", stack, "invalid value: integer `-1`, expected u32"},
        {"count too large", R"({"item": "A", "count": 4294967296})", stack,
         "invalid value: integer `4294967296`, expected u32"},
        {"count fractional", R"({"item": "A", "count": 1.5})", stack, "invalid type: floating point `1.5`, expected u32"},
        {"count whole float", R"({"item": "A", "count": 2.0})", stack, "invalid type: floating point `2.0`, expected u32"},
        {"count a flag", R"({"item": "A", "count": true})", stack, "invalid type: boolean `true`, expected u32"},
        {"count null", R"({"item": "A", "count": null})", stack, "invalid type: null, expected u32"},
        {"item a map", R"({"item": {}, "count": 1})", stack, "invalid type: map, expected a string"},
        {"money a string", R"({"item": "A", "count": 1, "money": "1"})", stack, "invalid type: string \"1\", expected f32"},
        {"count 0", R"({"item": "A", "count": 0})", stack, "invalid value: integer `0`, expected a count above 0"},
        {"count 0 deep inside", R"({"item": "A", "count": 1, "holds": {"1": ["B", 0]}})", stack,
         "invalid value: integer `0`, expected a count above 0"},
        {"money null (not finite)", R"({"item": "A", "count": 1, "money": null})", stack,
         "invalid value: null, expected money that is finite and not negative"},
        {"money negative", R"({"item": "A", "count": 1, "money": -0.5})", stack,
         "invalid value: floating point `-0.5`, expected money that is finite and not negative"},
        {"money past the f32 range", R"({"item": "A", "count": 1, "money": 1e39})", stack,
         "invalid value: floating point `1e+39`, expected money that is finite and not negative"},
        {"money in the array form", R"(["A", 1, {}, -2])", stack,
         "invalid value: integer `-2`, expected money that is finite and not negative"},
        {"money of a large amount", R"({"item": "A", "count": 1, "money": 3e38})", stack, "(read)"},
        {"holds key not a number", R"({"item": "A", "count": 1, "holds": {"x": ["B", 1]}})", stack,
         "invalid type: string \"x\", expected u32"},
        {"holds key negative", R"({"item": "A", "count": 1, "holds": {"-1": ["B", 1]}})", stack,
         "invalid type: string \"-1\", expected u32"},
        {"holds index 64", R"({"item": "A", "count": 1, "holds": {"64": ["B", 1]}})", stack,
         "invalid value: integer `64`, expected a slot index below 64"},
        {"holds index 4000000000", R"({"item": "A", "count": 1, "holds": {"4000000000": ["B", 1]}})", stack,
         "invalid value: integer `4000000000`, expected a slot index below 64"},
        {"holds a sequence", R"({"item": "A", "count": 1, "holds": [["B", 1]]})", stack,
         "invalid type: sequence, expected a map"},
        {"unknown keys passed over", R"({"item": "A", "count": 1, "colour": "red"})", stack, "(read)"},
        {"stage unknown", R"({"stage": "Won"})", progress, "unknown variant `Won`, expected one of `Going`, `Done`, `Lost`"},
        {"stage as a map", R"({"stage": {"Lost": null}})", progress, "(read)"},
        {"stage as an unknown map", R"({"stage": {"Won": null}})", progress,
         "unknown variant `Won`, expected one of `Going`, `Done`, `Lost`"},
        {"stage a number", R"({"stage": 1})", progress, "invalid type: integer `1`, expected a stage"},
        {"goals a sequence", R"({"goals": [1]})", progress, "invalid type: sequence, expected a map"},
        {"progress too long", R"(["Going", {}, {}, "", 1])", progress,
         "invalid length 5, expected struct Progress with 4 elements"},
        {"at of two", R"({"map": "Dunes", "at": [1, 2], "yaw": 0})", place,
         "invalid length 2, expected an array of length 3"},
        {"at a number", R"({"map": "Dunes", "at": 1, "yaw": 0})", place,
         "invalid type: integer `1`, expected an array of length 3"},
        {"place missing yaw", R"({"map": "Dunes", "at": [1, 2, 3]})", place, "missing field `yaw`"},
        {"place array short", R"(["Dunes", [1, 2, 3]])", place, "invalid length 2, expected struct KeptPlace with 3 elements"},
        {"done missing last", R"({"times": 1})", done, "missing field `last`"},
        {"done last too large", R"({"times": 1, "last": 9223372036854775808})", done,
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"done negative last", R"({"times": 1, "last": -5})", done, "(read)"},
        {"done array long", R"([1, 2, 3])", done, "invalid length 3, expected struct DoneQuest with 2 elements"},
        {"inventory missing worn", R"({"aside": []})", inventory, "missing field `worn`"},
        {"inventory array long", R"([{}, [], 1])", inventory, "invalid length 3, expected struct KeptInventory with 2 elements"},
        {"aside a map", R"({"worn": {}, "aside": {}})", inventory, "invalid type: map, expected a sequence"},
        {"book of a string", R"("x")", book, "invalid type: string \"x\", expected struct QuestBook"},
        {"health array long", R"([1, 2])", health, "invalid length 2, expected struct HealthSave with 1 element"},
        {"health missing left", R"({})", health, "missing field `left`"},
        {"shooter array empty", R"([])", shooter, "invalid length 0, expected struct ShooterSave with 1 element"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.read(parsed(c.text)), c.error);
    }
}

TEST(KeepShapes, StacksWriteOnlyWhatTheyHoldAndReadBothForms) {
    ItemStack plain{.item = "Canteen", .count = 3};
    ItemStack rich{.item = "Pack", .count = 1, .money = 0.5f};
    rich.holds.resize(4);
    rich.holds[2] = ItemStack{.item = "Canteen", .count = 2};
    struct Case {
        const char* name;
        ItemStack stack;
        const char* text;
    };
    const Case cases[] = {
        {"money 0 and nothing held", plain, R"({"count":3,"item":"Canteen"})"},
        {"money 0.5 and slot 2", rich, R"({"count":1,"holds":{"2":{"count":2,"item":"Canteen"}},"item":"Pack","money":0.5})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keep::write_json(keep::stack_json(c.stack)), c.text);
        Result<ItemStack> back = keep::read_stack(parsed(c.text));
        ASSERT_TRUE(back.ok()) << back.error();
        // The list of nested slots ends at the last filled one.
        ItemStack expected = c.stack;
        while (!expected.holds.empty() && !expected.holds.back()) expected.holds.pop_back();
        EXPECT_EQ(*back, expected);
    }
    Result<ItemStack> array_form = keep::read_stack(parsed(R"(["Canteen", 2])"));
    ASSERT_TRUE(array_form.ok()) << array_form.error();
    EXPECT_EQ(*array_form, (ItemStack{.item = "Canteen", .count = 2}));

    Result<Progress> empty = keep::read_progress(parsed("{}"));
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, Progress{});
}

TEST(KeepShapes, StacksNestNoDeeperThanTheWire) {
    auto nested = [](int levels) {
        std::string text = R"({"item":"Bag","count":1})";
        for (int i = 0; i < levels; ++i) text = R"({"item":"Bag","count":1,"holds":{"0":)" + text + "}}";
        return text;
    };
    EXPECT_TRUE(keep::read_stack(parsed(nested(8))).ok());
    Result<ItemStack> deep = keep::read_stack(parsed(nested(9)));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), "bags in bags in bags");
}

TEST(KeepShapes, HostileTextFailsWithoutALargeAllocation) {
    std::string huge_array = R"({"item":"A","count":1,"holds":{"0":[)";
    for (int i = 0; i < 20000; ++i) huge_array += "1,";
    huge_array += "1]}}";
    const std::string inputs[] = {
        std::string(200000, '['),
        R"({"item":"A","count":1,"holds":{"4000000000":["B",1]}})",
        R"({"item":"A","count":1,"holds":{"63":["B",1],"62":["B",1]}})",
        huge_array,
    };
    for (const std::string& text : inputs) {
        alloc_watch::start();
        {
            Result<json> v = keep::parse_json(text);
            if (v.ok()) (void)keep::read_stack(*v);
        }
        const std::size_t peak = alloc_watch::stop();
        EXPECT_LE(peak, alloc_watch::allowed_for(text.size())) << text.substr(0, 60);
    }
}

// A world with player 0 standing at (3, 0, 4) on an actor whose only module neither saves nor is down.
struct PlayerWorld : StepWorld {
    ActorHandle walker;
    std::uint32_t id = 0;
    PlayerWorld() {
        world.map_path = "Maps/Dunes.map.ron";
        walker = add("Walker", {}, Vec3(3.0f, 0.0f, 4.0f));
        id = add_player(walker);
        Player& p = world.players.at(id);
        p.respawn_position = Vec3(-10.0f, 1.0f, 20.0f);
        p.respawn_yaw = 1.25f;
    }
    Player& player() { return world.players.at(id); }
    void came_with(std::map<std::string, SavedPart> parts) {
        player().kept_character = std::make_shared<const KeptCharacter>(KeptCharacter{.parts = std::move(parts)});
    }
    KeptPlace place() {
        const KeptCharacter kept = KeptCharacter::from_player(world, id);
        Result<KeptPlace> p = keep::read_place(kept.parts.at("place").value);
        EXPECT_TRUE(p.ok());
        return p.ok() ? *p : KeptPlace{};
    }
};

TEST(KeptCharacter, AStandingPlayerWithNothingToSaveKeepsQuestsPlaceAndWhatItBrought) {
    PlayerWorld w;
    w.came_with({{"Old", SavedPart{.value = json{{"x", 1}}, .version = 4}}});
    const KeptCharacter kept = KeptCharacter::from_player(w.world, w.id);
    std::vector<std::string> names;
    for (const auto& [name, part] : kept.parts) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Old", "place", "quests"}));
    EXPECT_EQ(kept.parts.at("Old").version, 4u);
    EXPECT_EQ(kept.parts.at("quests").version, 1u);
    EXPECT_EQ(keep::write_json(kept.parts.at("place").value), R"({"at":[3,0,4],"map":"Dunes","yaw":0})");
    EXPECT_EQ(keep::write_json(kept.parts.at("quests").value), R"({"done":{},"exp":0,"on":{}})");

    EXPECT_TRUE(KeptCharacter::from_player(w.world, 9).parts.empty());
}

TEST(KeptCharacter, APlayerWhoseActorIsGoneKeepsItsQuestsAndExperience) {
    PlayerWorld w;
    const json old_place = json{{"map", "Dunes"}, {"at", {1, 2, 3}}, {"yaw", 0}};
    w.came_with({{"place", SavedPart{.value = old_place, .version = 1}}});
    w.player().handed_in_quests["Intro"] = HandedInQuest{.times = 1, .last = 9};
    w.player().experience = 25;
    w.world.despawn(w.walker);
    ASSERT_EQ(w.world.actors.get(w.player().actor), nullptr);

    const KeptCharacter kept = KeptCharacter::from_player(w.world, w.id);
    ASSERT_TRUE(kept.parts.contains("quests"));
    EXPECT_EQ(keep::write_json(kept.parts.at("quests").value), R"({"done":{"Intro":{"last":9,"times":1}},"exp":25,"on":{}})");
    EXPECT_EQ(kept.parts.at("place").value, old_place);
}

TEST(KeptCharacter, PlacesTheDeadAtTheirRespawnPointAndRidersBesideTheVehicle) {
    {
        PlayerWorld w;
        w.fake(w.walker).script.down = true;
        const KeptPlace p = w.place();
        EXPECT_EQ(p.at, Vec3(-10.0f, 1.0f, 20.0f));
        EXPECT_EQ(p.yaw, 1.25f);
    }
    {
        PlayerWorld w;
        const ActorHandle truck = w.add("Truck", {}, Vec3(100.0f, 0.0f, 50.0f));
        w.fake(truck).yaw = std::numbers::pi_v<float> / 2.0f;  // heading +X: its left is -Z
        w.seat(w.walker, truck, 1);
        const KeptPlace p = w.place();
        EXPECT_NEAR(p.at.x, 100.0f, 1e-4f);
        EXPECT_NEAR(p.at.z, 50.0f - 2.2f, 1e-4f);
        EXPECT_NEAR(p.yaw, std::numbers::pi_v<float> / 2.0f, 1e-6f);
    }
    {
        PlayerWorld w;
        const json old_place = json{{"map", "Dunes"}, {"at", {1, 2, 3}}, {"yaw", 0}};
        w.came_with({{"place", SavedPart{.value = old_place, .version = 1}}});
        w.fake(w.walker).position.x = std::numeric_limits<float>::quiet_NaN();
        EXPECT_EQ(KeptCharacter::from_player(w.world, w.id).parts.at("place").value, old_place);
    }
}

TEST(KeptCharacter, ReadsBackIntoEqualRecordsWithTheSameTextEveryTime) {
    PlayerWorld w;
    Actor& a = w.actor(w.walker);
    a.modules.push_back(ActorModule{.name = "Health", .module = std::make_unique<SavingModule>(1)});
    a.inventory = Inventory{};
    ItemStack pack{.item = "Pack", .count = 1, .money = 2.5f};
    pack.holds = {std::nullopt, ItemStack{.item = "Canteen", .count = 2}};
    a.inventory->slots = {InventorySlot{.name = "back", .stack = pack}, InventorySlot{.name = "hand"},
                          InventorySlot{.name = "belt", .stack = ItemStack{.item = "Knife", .count = 1}}};
    Player& p = w.player();
    p.quests["Water"] = Progress{.why = "", .status_text = "not kept", .goals = {{"wells", 2}}, .needs = {{"wells", 3}}};
    p.quests["Raid"] = Progress{.why = "too slow", .stage = Progress::Stage::lost};
    p.handed_in_quests["Intro"] = HandedInQuest{.times = 2, .last = -7};
    p.experience = 40;

    const KeptCharacter kept = KeptCharacter::from_player(w.world, w.id);
    Result<KeptInventory> inventory = keep::read_inventory(kept.parts.at("inventory").value);
    ASSERT_TRUE(inventory.ok()) << inventory.error();
    EXPECT_EQ(inventory->worn, (std::map<std::string, ItemStack>{{"back", pack}, {"belt", *a.inventory->slots[2].stack}}));
    EXPECT_TRUE(inventory->aside.empty());
    Result<QuestBook> book = keep::read_quest_book(kept.parts.at("quests").value);
    ASSERT_TRUE(book.ok()) << book.error();
    Progress water = p.quests["Water"];
    water.status_text.clear();
    EXPECT_EQ(book->on, (std::map<std::string, Progress>{{"Raid", p.quests["Raid"]}, {"Water", water}}));
    EXPECT_EQ(book->done, p.handed_in_quests);
    EXPECT_EQ(book->exp, 40u);
    EXPECT_EQ(kept.parts.at("Health").version, 1u);

    std::string text;
    for (const auto& [name, part] : kept.parts) text += name + "=" + keep::write_json(part.value) + "\n";
    EXPECT_EQ(text,
              "Health={\"n\":7}\n"
              "inventory={\"worn\":{\"back\":{\"count\":1,\"holds\":{\"1\":{\"count\":2,\"item\":\"Canteen\"}},"
              "\"item\":\"Pack\",\"money\":2.5},\"belt\":{\"count\":1,\"item\":\"Knife\"}}}\n"
              "place={\"at\":[3,0,4],\"map\":\"Dunes\",\"yaw\":0}\n"
              "quests={\"done\":{\"Intro\":{\"last\":-7,\"times\":2}},\"exp\":40,\"on\":{\"Raid\":{\"goals\":{},"
              "\"stage\":\"Lost\",\"why\":\"too slow\"},\"Water\":{\"goals\":{\"wells\":2},\"needs\":{\"wells\":3},"
              "\"stage\":\"Going\"}}}\n");
    std::string again;
    for (const auto& [name, part] : KeptCharacter::from_player(w.world, w.id).parts) {
        again += name + "=" + keep::write_json(part.value) + "\n";
    }
    EXPECT_EQ(again, text);

    SavedPartCursor cursor{.modules = &a.modules};
    const auto first = keep::next_saved_part(cursor);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (std::pair<std::string, std::uint32_t>{"Health", 1}));
    EXPECT_FALSE(keep::next_saved_part(cursor));
    EXPECT_EQ(keep::newer_part_text("Ann", "Health", 3, 1),
              "Ann can't come in: its part 'Health' is of version 3, this server knows 1");
}

TEST(KeptCharacter, LosesNoStackOfARepeatedSlotNameAndNoUnreadableInventory) {
    PlayerWorld w;
    Actor& a = w.actor(w.walker);
    a.inventory = Inventory{};
    a.inventory->slots = {InventorySlot{.name = "hand", .stack = ItemStack{.item = "Knife", .count = 1}},
                          InventorySlot{.name = "hand", .stack = ItemStack{.item = "Torch", .count = 1}}};
    const json unreadable = json{{"worn", 5}};
    w.came_with({{"inventory", SavedPart{.value = unreadable, .version = 1}}});
    const KeptCharacter kept = KeptCharacter::from_player(w.world, w.id);
    Result<KeptInventory> inventory = keep::read_inventory(kept.parts.at("inventory").value);
    ASSERT_TRUE(inventory.ok()) << inventory.error();
    EXPECT_EQ(inventory->worn.at("hand").item, "Torch");
    ASSERT_EQ(inventory->aside.size(), 1u);
    EXPECT_EQ(inventory->aside[0].item, "Knife");
    ASSERT_TRUE(kept.parts.contains("inventory (unread)"));
    EXPECT_EQ(kept.parts.at("inventory (unread)").value, unreadable);

    // An older unread part stays as it was.
    const json older = json{{"worn", "older"}};
    w.came_with({{"inventory", SavedPart{.value = unreadable, .version = 1}},
                 {"inventory (unread)", SavedPart{.value = older, .version = 1}}});
    EXPECT_EQ(KeptCharacter::from_player(w.world, w.id).parts.at("inventory (unread)").value, older);

    // A readable old part hands its aside list on.
    w.came_with({{"inventory", SavedPart{.value = parsed(R"({"worn":{},"aside":[["Rope",1]]})"), .version = 1}}});
    Result<KeptInventory> again = keep::read_inventory(KeptCharacter::from_player(w.world, w.id).parts.at("inventory").value);
    ASSERT_TRUE(again.ok());
    ASSERT_EQ(again->aside.size(), 2u);
    EXPECT_EQ(again->aside[0].item, "Rope");
}

}  // namespace
}  // namespace korvale
