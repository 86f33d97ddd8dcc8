// Everything the compiled-in content registers, list by list, in registration order, against the one
// table the rest of the program relies on (the editor's lists, lookups by name, the first entry wins).

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "code/registry.h"

namespace korvale {
namespace {

// Holds views and copies no text, so the registry's entries must outlive it. The defaulted
// equality is what lets two whole lists be compared in one go.
struct Named {
    std::string_view name;
    std::string_view source;
    bool operator==(const Named&) const = default;
};

// GoogleTest uses this to print an entry when a comparison fails; without it the message would
// show raw bytes. It has to stay in the namespace of Named to be found.
std::ostream& operator<<(std::ostream& out, const Named& n) { return out << n.name << " from '" << n.source << "'"; }

// Each registry list has its own entry type; this needs only a name and a source in it and brings
// them all down to one comparable form. The order is kept, because the order is part of what is
// tested.
template <class List>
std::vector<Named> named(const List& list) {
    std::vector<Named> out;
    for (const auto& entry : list) out.push_back({entry.name, entry.source});
    return out;
}

TEST(RegisteredContent, EveryListHoldsItsEntriesInOrderUnderTheirSources) {
    const CodeRegistry& r = code::registry();
    // The text after << is evaluated only when the check fails, so front() is never called on an
    // empty list. On failure it shows the first message.
    EXPECT_TRUE(r.messages().empty()) << r.messages().front();

    // The modules follow their source paths, not their own names: Firearm comes after SailMovement
    // because it is registered from Code/Modules/Shooter, just ahead of Shooter itself. A new
    // module goes in at the place of its source. Whole lists are compared, so a missing, extra or
    // swapped entry fails.
    const std::vector<Named> modules = {
        {"AmmoBox", "Code/Modules/AmmoBox"},
        {"CharacterMovement", "Code/Modules/CharacterMovement"},
        {"Health", "Code/Modules/Health"},
        {"Pumpjack", "Code/Modules/Pumpjack"},
        {"RangeTarget", "Code/Modules/RangeTarget"},
        {"SailMovement", "Code/Modules/SailMovement"},
        {"Firearm", "Code/Modules/Shooter"},
        {"Shooter", "Code/Modules/Shooter"},
        {"TrailerMovement", "Code/Modules/TrailerMovement"},
        {"VehicleMovement", "Code/Modules/VehicleMovement"},
        {"WindTurbine", "Code/Modules/WindTurbine"},
    };
    EXPECT_EQ(named(r.modules()), modules);
    EXPECT_EQ(named(r.mesh_generators()), (std::vector<Named>{{"Box", ""},
                                                              {"Campfire", "Code/Meshes/Campfire"},
                                                              {"MarkerPin", "Code/Meshes/MarkerPin"},
                                                              {"Rock", "Code/Meshes/Rock"},
                                                              {"TankWreck", "Code/Meshes/TankWreck"}}));
    // Flat stands before Dunes, so sorting this list by name would break the expectation.
    EXPECT_EQ(named(r.terrain_generators()), (std::vector<Named>{{"Flat", ""}, {"Dunes", "Code/Terrain/Dunes"}}));
    EXPECT_EQ(named(r.ai_behaviours()),
              (std::vector<Named>{{"Convoy", "Code/AI/Convoy"}, {"ConvoyGunner", "Code/AI/Convoy"}}));
    // Within one source the entries keep the order they are registered in: Shout, GoToPost and
    // TendTarget all come from OilWorkers and aren't alphabetical. Reordering the registrations
    // there changes this list.
    EXPECT_EQ(named(r.bt_tasks()), (std::vector<Named>{{"ShootAttacker", "Code/AI/Combat"},
                                                       {"Shout", "Code/AI/OilWorkers"},
                                                       {"GoToPost", "Code/AI/OilWorkers"},
                                                       {"TendTarget", "Code/AI/OilWorkers"},
                                                       {"WalkToMarker", "Code/AI/Townsfolk"},
                                                       {"MarkerAction", "Code/AI/Townsfolk"},
                                                       {"NextMarker", "Code/AI/Townsfolk"},
                                                       {"FacePlayer", "Code/AI/Townsfolk"}}));
    EXPECT_EQ(named(r.bt_conditions()), (std::vector<Named>{{"UnderAttack", "Code/AI/Combat"},
                                                            {"TargetNear", "Code/AI/OilWorkers"},
                                                            {"Heard", "Code/AI/OilWorkers"},
                                                            {"TalkedTo", "Code/AI/Townsfolk"},
                                                            {"PlayerNear", "Code/AI/Townsfolk"}}));
    // One list can draw on several folders: the two Place tools come from Code/AI, next to the
    // behaviour they belong with, and the other three from Code/Tools.
    EXPECT_EQ(named(r.editor_tools()), (std::vector<Named>{{"Place oil workers", "Code/AI/OilWorkers"},
                                                           {"Place townsfolk", "Code/AI/Townsfolk"},
                                                           {"Build landscape", "Code/Tools/BuildLandscape"},
                                                           {"Build settlement", "Code/Tools/BuildSettlement"},
                                                           {"Scatter props", "Code/Tools/ScatterProps"}}));
    // Shares the name "Dunes" with a terrain generator. That is no clash, since each kind has its
    // own list and a name only has to be told apart within it.
    EXPECT_EQ(named(r.map_scripts()), (std::vector<Named>{{"Dunes", "Code/Maps/Dunes"}}));
    EXPECT_EQ(named(r.chart_painters()), (std::vector<Named>{{"MedievalChart", "Code/Maps/MedievalChart"}}));
    EXPECT_EQ(named(r.quests()), (std::vector<Named>{{"ConvoyEscort", "Code/Quests/ConvoyEscort"}}));
    // The comparison above is an EXPECT, so the test carries on even if the list came out empty.
    // This stops it before front(), which would be undefined on an empty list.
    ASSERT_FALSE(r.quests().empty());
    EXPECT_EQ(r.quests().front().def.title, "Riding shotgun");
}

// The descriptions an author reads in the editor where they are the system's own words.
TEST(RegisteredContent, TheEditorsHelpTextsReadWordForWord) {
    const CodeRegistry& r = code::registry();
    struct Case {
        std::string_view name;
        // Points at the description inside the registry's entry, and null means that the lookup
        // found nothing. That keeps a missing entry apart from one whose text is merely wrong.
        const std::string_view* description;
        std::string_view want;
    };
    // Generic, because the terrain, tool, task and condition lookups return different entry types
    // and only the description member is needed. A failed lookup passes through as null, so
    // building the table never follows a bad pointer.
    const auto text = [](const auto* entry) { return entry ? &entry->description : nullptr; };
    // The first column is only a label for the failure message; the lookup uses the name inside
    // text(...), as with "Dunes terrain" and "Dunes". Neighbouring string literals are joined with
    // nothing between them, so a text split over two lines needs its space inside the quotes.
    const Case cases[] = {
        {"Dunes terrain", text(r.find_terrain_generator("Dunes")),
         "Ridged sand dunes across the wind, with a flatter pan around the map centre and an optional level plateau "
         "(for a settlement)."},
        {"Scatter props", text(r.find_editor_tool("Scatter props")),
         "Adds clusters of Rock objects and half-buried TankWreck objects, spread over the terrain (none near the "
         "centre)."},
        {"Shout", text(r.find_bt_task("Shout")),
         "Calls out the word once (everyone within range hears it), then faces its target doing the activity (wave) "
         "for the seconds."},
        {"TendTarget", text(r.find_bt_task("TendTarget")),
         "Faces its target doing the activity (haul: unloading) until the target is farther than leave, then "
         "succeeds."},
        {"NextMarker", text(r.find_bt_task("NextMarker")),
         "Heads for the marker's next (back to the route's first when it names none). Succeeds at once."},
        {"FacePlayer", text(r.find_bt_task("FacePlayer")), "Stops and looks at the player (turning to face them unless sitting)."},
        {"TargetNear", text(r.find_bt_condition("TargetNear")),
         "Its target (the BehaviourTree module's target, set under Its driver) is within distance."},
        {"Heard", text(r.find_bt_condition("Heard")),
         "Someone near called out the word just now (Controls::shout). Notes who on the blackboard (heard_from)."},
        {"TalkedTo", text(r.find_bt_condition("TalkedTo")),
         "The player pressed interact (E) next to it just now. Notes who on the blackboard (talker)."},
        {"PlayerNear", text(r.find_bt_condition("PlayerNear")), "The player is within distance."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        // This loop runs in the test body itself, so an entry that isn't found ends the whole test
        // and the cases after it aren't tried. A wrong text below is only noted, and the loop goes
        // on.
        ASSERT_NE(c.description, nullptr);
        EXPECT_EQ(*c.description, c.want);
    }
}

// Screens call handlers by exact name; Login and Register share one per-frame function.
TEST(RegisteredContent, InterfaceScriptsCarryTheirHandlersInTableOrder) {
    struct Script {
        std::string_view name;
        std::string_view source;
        // Records only whether the script has a per-frame function, not which one.
        bool per_frame;
        std::vector<std::string_view> handlers;
    };
    // Ordered by source again, which is why PlayerMenu follows ChatLine under Code/UI/Chat, and
    // Register sits between Login and MapView. Three scripts have no per-frame function:
    // PlayerMenu, DeleteCharacter and JoinServer. An empty handler list is a valid entry, as for
    // CompassView. Handler names are compared with their case, so "hitch" must stay in small
    // letters.
    const std::vector<Script> want = {
        {"Characters", "Code/UI/Characters", true,
         {"Opened", "PlacePressed", "EnterPressed", "DeletePressed", "LogOutPressed", "QuitPressed", "DownloadPressed"}},
        {"Chat", "Code/UI/Chat", true, {"Talk"}},
        {"ChatLine", "Code/UI/Chat", true, {"Opened", "Send", "Typed", "Cycle"}},
        {"PlayerMenu", "Code/UI/Chat", false, {"Opened", "Whisper", "Invite", "Close"}},
        {"CompassView", "Code/UI/CompassView", true, {}},
        {"DamageNumber", "Code/UI/DamageNumber", true, {}},
        {"DeleteCharacter", "Code/UI/DeleteCharacter", false, {"YesPressed", "NoPressed"}},
        {"GunHud", "Code/UI/GunHud", true, {}},
        {"GunnerHud", "Code/UI/GunnerHud", true, {}},
        {"Inventory", "Code/UI/Inventory", true, {"Close", "Dropped"}},
        {"InventoryButton", "Code/UI/InventoryButton", true, {"Open", "Quests"}},
        {"JoinServer", "Code/UI/JoinServer", false, {"Opened", "JoinPressed", "BackPressed"}},
        {"Keybinds", "Code/UI/Keybinds", true, {"Rebind", "Reset", "Back"}},
        {"Login", "Code/UI/Login", true,
         {"Opened", "LogInPressed", "BrowserPressed", "RegisterPressed", "ByAddressPressed", "BackPressed"}},
        {"Register", "Code/UI/Login", true, {"Opened", "CreatePressed", "BackPressed"}},
        {"MapView", "Code/UI/MapView", true, {"Open"}},
        {"Nametag", "Code/UI/Nametag", true, {}},
        {"NewCharacter", "Code/UI/NewCharacter", true,
         {"Opened", "ChoosePressed", "EnterPressed", "BackPressed", "LogOutPressed"}},
        {"Party", "Code/UI/Party", true,
         {"Opened", "InvitePressed", "NearPressed", "AcceptPressed", "DeclinePressed", "LeavePressed", "BackPressed"}},
        {"PartyHud", "Code/UI/Party", true, {}},
        {"PauseMenu", "Code/UI/PauseMenu", true,
         {"ResumePressed", "KeybindsPressed", "VolumePressed", "MainMenuPressed", "QuitPressed"}},
        {"QuestTalk", "Code/UI/Quests", true, {"Opened", "YesPressed", "OtherPressed", "BackPressed"}},
        {"QuestLog", "Code/UI/Quests", true, {"Opened", "QuestPressed", "DropPressed", "BackPressed"}},
        {"QuestHud", "Code/UI/Quests", true, {}},
        {"QuestMark", "Code/UI/Quests", true, {}},
        {"SailerHud", "Code/UI/SailerHud", true, {}},
        {"TankerHud", "Code/UI/TankerHud", true, {"hitch"}},
        {"Title", "Code/UI/Title", true, {}},
    };
    const std::vector<UiScriptEntry>& got = code::registry().ui_scripts();
    // Must be an ASSERT: the loop indexes got by the length of want, so a shorter registry would
    // be read past its end.
    ASSERT_EQ(got.size(), want.size());
    // Goes entry by entry instead of comparing whole lists, so a failure names the script and the
    // part that differs. Two swapped scripts show up as name mismatches at both places.
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(std::string(want[i].name));
        EXPECT_EQ(got[i].name, want[i].name);
        EXPECT_EQ(got[i].source, want[i].source);
        EXPECT_EQ(got[i].per_frame != nullptr, want[i].per_frame);
        std::vector<std::string_view> handlers;
        // Only the names are gathered, in their registered order. A handler that is renamed, moved
        // or left out fails the comparison; what it does when called isn't tested here.
        for (const UiHandler& h : got[i].handlers) handlers.push_back(h.name);
        EXPECT_EQ(handlers, want[i].handlers);
    }
    const UiScriptEntry* login = code::find_ui_script("Login");
    const UiScriptEntry* reg = code::find_ui_script("Register");
    // Both pointers are followed on the next line, so a failed lookup has to end the test first.
    ASSERT_TRUE(login && reg);
    // The table above can tell only that each of the two has a per-frame function. This checks
    // that it is the very same one, so giving Register a function of its own would fail here and
    // nowhere else in this test.
    EXPECT_EQ(login->per_frame, reg->per_frame);
}

}  // namespace
}  // namespace korvale
