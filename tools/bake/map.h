#pragma once
// Baked maps: a map source plus the editor tools run on it, as the map editor would run them. The
// output is the source's map with every tool's objects after the source's own, in run order, written
// in the notation's readable layout; the same source and runs give the same bytes on every run.

#include "assets/map_asset.h"
#include "base/result.h"
#include "code/prop_value.h"
#include "platform/ron/ron.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvale {
class CodeRegistry;
namespace grid {
class Ground;
}
}  // namespace korvale

namespace korvale::bake {

// One run of a registered editor tool: its name, the seed the editor hands it and its settings, and
// the names of what it makes that the map's author took away again (each must be among its objects).
struct ToolRun {
    std::string name = {};
    std::uint32_t seed = 0;
    ParamValues params = {};
    std::vector<std::string> drop = {};
};

// A map source read, its ground built and the tools run on it.
struct BakedMap {
    MapAsset map;
    ron::Value document;                               // the source as read
    std::shared_ptr<const grid::Ground> ground = {};
    std::vector<MapObject> objects = {};               // the source's, then the tools' in run order
    std::vector<MapObject> added = {};                 // the tools' only
};

// Errors as bake_map's.
Result<BakedMap> build_map(std::string_view source, const std::vector<ToolRun>& runs, const CodeRegistry& registry);

// The map of `source` (a map file's text) with the runs' objects added. Errors: the source's own read
// error, "no editor tool '{}' in the code", and the ground's message when the ground can't be built.
Result<std::vector<std::uint8_t>> bake_map(std::string_view source, const std::vector<ToolRun>& runs,
                                           const CodeRegistry& registry);

// A map object as the map file writes it: only what differs from a new object's defaults.
ron::Value map_object_value(const MapObject& object);

}  // namespace korvale::bake
