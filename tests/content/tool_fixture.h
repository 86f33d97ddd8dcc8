#pragma once
// Running a registered editor tool in a test, and the counts by class that its tests compare.

#include "assets/map_asset.h"
#include "code/registry.h"
#include "grid/ground.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::tool_fixture {

inline std::vector<MapObject> run_tool(std::string_view name, const grid::Ground& ground, const ParamValues& values,
                                       std::uint32_t view_seed) {
    const EditorToolEntry* tool = code::registry().find_editor_tool(name);
    EXPECT_NE(tool, nullptr) << name;
    if (!tool) return {};
    return tool->entry(ToolView{.ground = &ground, .seed = view_seed}, Params(tool->params, values));
}

inline std::map<std::string, int> counts_by_class(const std::vector<MapObject>& objects) {
    std::map<std::string, int> counts;
    for (const MapObject& o : objects) ++counts[o.class_name];
    return counts;
}

}  // namespace korvale::tool_fixture
