#pragma once
// The registration functions of the compiled-in content files, one per file. Each adds that file's
// entries to the registry; the caller sets the registry's current source to the file's name first.

namespace korvale {
class CodeRegistry;
}

namespace korvale::content {

void register_maps_dunes(CodeRegistry& registry);     // Code/Maps/Dunes: the map script "Dunes"
void register_terrain_dunes(CodeRegistry& registry);  // Code/Terrain/Dunes: the terrain generator "Dunes"

}  // namespace korvale::content
