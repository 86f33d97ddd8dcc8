#pragma once
// The registration functions of the compiled-in content files, one per file. Each adds that file's
// entries to the registry; the caller sets the registry's current source to the file's name first.

#include <string_view>

namespace korvale {
class CodeRegistry;
class Params;
}  // namespace korvale

namespace korvale::code {

// Registers every compiled-in content file's entries, setting the current source before each file's:
// what the program installs with `code::install_content` before it looks anything up.
void register_content(CodeRegistry& registry);

}  // namespace korvale::code

namespace korvale::content {

void register_maps_dunes(CodeRegistry& registry);     // Code/Maps/Dunes: the map script "Dunes"
void register_terrain_dunes(CodeRegistry& registry);  // Code/Terrain/Dunes: the terrain generator "Dunes"
// Code/Maps/MedievalChart: the chart painter "MedievalChart"
void register_maps_medieval_chart(CodeRegistry& registry);

// `Params::get`, except that a value that is not a number (a NaN in a map file) takes the parameter's
// registered default, so one bad number can't leave a map without ground or wind.
float number_param(const Params& params, std::string_view name);

}  // namespace korvale::content
