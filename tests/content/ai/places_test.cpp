// The two placement tools' objects, in the order they come out.

#include "assets/map_asset.h"
#include "code/registry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvale {
namespace {

// Runs a registered tool with its default parameters and no ground. An unknown name is reported
// with EXPECT, since gtest's fatal asserts need a void function, and gives an empty list, which
// the callers' size asserts then stop on.
std::vector<MapObject> run_tool(std::string_view name) {
    const EditorToolEntry* tool = code::registry().find_editor_tool(name);
    EXPECT_NE(tool, nullptr) << name;
    if (tool == nullptr) return {};
    const ToolView view{.ground = nullptr, .seed = 1};
    return tool->entry(view, Params(tool->params));
}

// Gives the first object of that name, or null. The pointer points into the caller's vector, so
// that vector has to outlive it and stay unchanged.
const MapObject* find(const std::vector<MapObject>& objects, std::string_view name) {
    for (const MapObject& object : objects) {
        if (object.name == name) return &object;
    }
    return nullptr;
}

// A missing module, a missing field and a value that is not text all read as an empty string, so
// comparing with "" also covers a field that was never set.
std::string text_of(const MapObject& object, std::string_view field) {
    const FieldValues* marker = object.overrides.find_module("Marker");
    const PropValue* value = marker != nullptr ? marker->find_value(field) : nullptr;
    return value != nullptr && value->is_text() ? value->as_text() : std::string();
}
// Reads like text_of, with -1 standing for a missing or non-numeric value.
float number_of(const MapObject& object, std::string_view field) {
    const FieldValues* marker = object.overrides.find_module("Marker");
    const PropValue* value = marker != nullptr ? marker->find_value(field) : nullptr;
    return value != nullptr && value->is_number() ? value->as_number() : -1.0f;
}

// Yaw in degrees from +z towards +x, with height ignored: a point along +z gives 0 and one along
// +x gives 90. From (141, 13.3) to (142.5, 10.5) it is atan2(1.5, -2.8), about 151.8.
float yaw_between(Vec3 from, Vec3 to) { return std::atan2(to.x - from.x, to.z - from.z) * 57.29578f; }

TEST(PlaceTownsfolk, RoutesThenTheirCharacter) {
    const std::vector<MapObject> objects = run_tool("Place townsfolk");
    // 11 + 12 + 14 + 22 + 6 + 14 + 6 + 4 markers and eight characters.
    ASSERT_EQ(objects.size(), 89u + 8u);
    EXPECT_EQ(objects[0].name, "Spot_MarketScavenger_1");
    // The first route has 11 stops at indices 0 to 10, so its character follows at 11. It is
    // handed the name of the first stop and starts with that stop's position and facing.
    EXPECT_EQ(objects[11].name, "Townsfolk_MarketScavenger");
    EXPECT_EQ(objects[11].class_name, "Scavenger");
    EXPECT_EQ(objects[11].driver_fields, (FieldValues{{"route", PropValue("Spot_MarketScavenger_1")}}));
    EXPECT_EQ(objects[11].transform, objects[0].transform);
    EXPECT_EQ(objects.back().name, "Townsfolk_SouthWarden");

    const MapObject& browse = *find(objects, "Spot_MarketScavenger_2");
    EXPECT_EQ(text_of(browse, "action"), "browse");
    EXPECT_EQ(number_of(browse, "wait"), 14.0f);
    EXPECT_EQ(number_of(browse, "radius"), 0.35f);
    EXPECT_EQ(text_of(browse, "next"), "Spot_MarketScavenger_3");
    EXPECT_NEAR(browse.transform.rotation.x, yaw_between(Vec3(141, 0, 13.3f), Vec3(142.5f, 0, 10.5f)), 1e-3f);

    // The last stop walks past and faces stop 1, which it names next.
    const MapObject& last = *find(objects, "Spot_MarketScavenger_11");
    EXPECT_EQ(text_of(last, "next"), "Spot_MarketScavenger_1");
    EXPECT_EQ(number_of(last, "radius"), 1.0f);
    EXPECT_EQ(number_of(last, "wait"), -1.0f);  // not set
    EXPECT_NEAR(last.transform.rotation.x, yaw_between(Vec3(126, 0, 23), Vec3(138, 0, 18)), 1e-3f);

    // The roof sitter's stops up on the bar lie 3.6 to 3.76 m above its floor (0 here).
    for (int i = 1; i <= 5; ++i) {
        // The small tolerance on both bounds allows for float rounding in the placed height.
        const MapObject& stop = *find(objects, "Spot_RoofSitter_" + std::to_string(i));
        SCOPED_TRACE(stop.name);
        EXPECT_GE(stop.transform.location.y, 3.6f - 1e-5f);
        EXPECT_LE(stop.transform.location.y, 3.76f + 1e-5f);
    }
    // Bar(-1.7, 3.76, 1.2): the bar at (162, 26) turned by -90 degrees.
    EXPECT_NEAR(glm::length(find(objects, "Spot_RoofSitter_1")->transform.location - Vec3(163.2f, 3.76f, 24.3f)),
                0.0f, 1e-3f);
}

TEST(PlaceOilWorkers, RoutesWorkersPostsAndDrums) {
    const std::vector<MapObject> objects = run_tool("Place oil workers");
    // 27 work stops, 5 workers, 6 posts and 5 drums make 43. Workers are mixed in with the stops:
    // the first route has three, so its worker sits at index 3.
    ASSERT_EQ(objects.size(), (3u + 3u + 12u + 7u + 2u) + 5u + 6u + 5u);
    EXPECT_EQ(objects[3].name, "Worker_Roughneck_1");
    // These two fields have the same names as the notes GoToPost is tested with. The post route is
    // not passed, as it is derived from the work route's name.
    EXPECT_EQ(objects[3].driver_fields, (FieldValues{{"route", PropValue("WorkSpot_Roughneck_1_1")},
                                                     {"target", PropValue("Convoy_Tanker")}}));
    // The worker faces the way its first stop does, atan2(60, 43) or about 54.4 degrees.
    EXPECT_NEAR(objects[3].transform.rotation.x, yaw_between(Vec3(-985, 0, -105), Vec3(-925, 0, -62)), 1e-3f);
    EXPECT_EQ(text_of(objects[0], "action"), "pick_up walking:roll_barrel");

    // Two pumpjack visits (walk past, wrench), the walk-past point, one more visit.
    const float radii[] = {1.0f, 0.35f, 1.0f, 0.35f, 1.0f, 1.0f, 0.35f};
    for (int i = 1; i <= 7; ++i) {
        const MapObject* stop = find(objects, "WorkSpot_Greaser_2_" + std::to_string(i));
        ASSERT_NE(stop, nullptr) << i;
        EXPECT_EQ(number_of(*stop, "radius"), radii[i - 1]) << i;
        // The modulo closes the loop: stop 6 names 7, and stop 7 names 1 because 7 % 7 + 1 is 1.
        EXPECT_EQ(text_of(*stop, "next"), "WorkSpot_Greaser_2_" + std::to_string(i % 7 + 1));
    }
    EXPECT_EQ(find(objects, "WorkSpot_Greaser_2_5")->transform.location, Vec3(-986, 0, 8));
    // Together with the loop above this pins the route at exactly seven stops.
    EXPECT_EQ(find(objects, "WorkSpot_Greaser_2_8"), nullptr);

    const MapObject& lookout_1 = *find(objects, "ConvoySpot_Lookout_1");
    const MapObject& lookout_2 = *find(objects, "ConvoySpot_Lookout_2");
    // Post routes run one way, unlike the work loops. The first marker is passed within a wide 1.5
    // m, and the last names no next one and has the tighter 0.6 m radius, so the worker stops
    // there.
    EXPECT_EQ(text_of(lookout_1, "next"), "ConvoySpot_Lookout_2");
    EXPECT_EQ(number_of(lookout_1, "radius"), 1.5f);
    EXPECT_EQ(text_of(lookout_2, "next"), "");
    EXPECT_EQ(number_of(lookout_2, "radius"), 0.6f);
    EXPECT_NEAR(lookout_2.transform.rotation.x,
                yaw_between(lookout_2.transform.location, Vec3(-905, 0, -44)), 1e-3f);

    // Drums come out last, so the final object is the fifth one.
    const MapObject& drum = objects.back();
    EXPECT_EQ(drum.name, "WorkDrum_5");
    EXPECT_EQ(drum.class_name, "OilDrum");
    EXPECT_NEAR(drum.transform.location.y, 0.29f, 1e-6f);
    EXPECT_EQ(drum.transform.rotation, Vec3(-14, 0, 0));
}

}  // namespace
}  // namespace korvale
