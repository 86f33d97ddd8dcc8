#pragma once
// The world-building editor tools: each takes the map's ground and a seed and returns the objects to
// add, the same list for the same ground, seed and parameters.

#include "code/content_code.h"

#include <vector>

namespace korvale {
class CodeRegistry;
}

namespace korvale::content {

// Clusters of rocks and half-buried tank wrecks over the whole ground, none near the centre.
std::vector<MapObject> scatter_props(const ToolView& view, const Params& params);

void register_tools_scatter_props(CodeRegistry& registry);  // Code/Tools/ScatterProps

}  // namespace korvale::content
