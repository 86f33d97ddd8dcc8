#pragma once
// Map files ("*.map.ron"): one playable world.
//
// A map file holds one `MapAsset` record: how the ground is made (a terrain generator registered by
// content code, or a mesh), the light, sky and fog, the map script, the interface screens kept open
// while it is loaded, its chart, the surface types of its ground and every object placed in it.
// Maps are not read by the content scan: `MapAsset::load` reads the file again on every call.
//
// Reading checks the notation only: names (classes, meshes, generators, scripts, screens, objects)
// are not looked up and numbers are not range-checked here; class resolution, map content gathering
// and the world building do that. Lists keep file order; object names may repeat.

#include "code/prop_value.h"
#include "base/result.h"
#include "math/transform.h"
#include "math/vec.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvale {

// The scene's light, sky and fog; every field is required. Colours are (r, g, b).
struct Environment {
    Vec3 sun_dir{0.0f};      // towards the sun
    Vec3 sun_color{0.0f};    // the sunlight
    Vec3 ambient{0.0f};      // the ambient light from the sky
    Vec3 fog_color{0.0f};    // the fog, also the sky at the horizon
    Vec3 sky_top{0.0f};      // the sky at the zenith
    float fog_start = 0.0f;  // metres from the eye where the fog begins
    float fog_end = 0.0f;    // metres where it is full; nothing beyond is drawn

    bool operator==(const Environment&) const = default;
};

// One surface type of the ground; its index in `MapAsset::surfaces` is its number in the ground's
// surface grid.
struct SurfaceType {
    std::string name = {};    // required; content code compares it (footstep sounds)
    Vec3 color{0.0f};         // required; reference colour on the 0..1 scale: the nearest wins a cell
    ParamValues values = {};  // named numbers read by content code ("dust"); a missing name reads 0

    bool operator==(const SurfaceType&) const = default;
};

// One object placed in a map.
struct MapObject {
    std::string name = {};           // required; other objects refer to it (towed_by, rides_in)
    std::string class_name = {};     // required (written `class`): the asset name of its class
    Transform transform = {};        // required
    ModuleFields overrides = {};     // per module, values that replace the class's for this object
    FieldValues driver_slot = {};    // applied as if `overrides` held them under "DriverSlot", after it
    FieldValues driver_fields = {};  // values for the parameters of its driver's AI module
    std::string towed_by = {};       // the object that tows this one; empty for none
    std::string rides_in = {};       // the object it starts seated in; empty for none
    std::string seat = {};           // the seat it takes there; empty means "driver"

    // An object made by code rather than read: empty texts and maps, the identity transform.
    static MapObject make() { return MapObject{}; }

    bool operator==(const MapObject&) const = default;
};

struct MapAsset {
    std::string description = {};
    std::string generator = {};  // required: the terrain generator when no terrain mesh is usable
    std::uint32_t seed = 0;      // required: handed to the generator with every height
    ParamValues terrain_params = {};
    float terrain_size = 768.0f;    // metres a side of the generated ground, centred on the origin
    std::string terrain_mesh = {};  // a mesh used as the ground instead; empty for none
    Environment environment = {};   // required
    std::string script = {};        // the map script; empty for none
    ParamValues script_params = {};
    std::vector<std::string> screens = {};  // interface screens kept open while this map is loaded
    std::string chart = {};                 // the image of the map's chart; empty for none
    std::string chart_painter = {};
    ParamValues chart_params = {};
    std::vector<SurfaceType> surfaces = {};
    std::vector<MapObject> objects = {};

    bool operator==(const MapAsset&) const = default;

    // Reads the map file at `path` (the path of its content entry). Every error reads
    // "{path}: {reason}", the reason being the system's text for a file that can't be read or isn't
    // UTF-8, else the notation reader's "line:column: message". Nothing is kept between calls.
    static Result<MapAsset> load(const std::filesystem::path& path);
    // Reads a map from its text; errors are the reader's "line:column: message" alone.
    static Result<MapAsset> read(std::string_view text);
};

}  // namespace korvale
