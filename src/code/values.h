#pragma once
// Named values that content code publishes and screens read.
//
// - `NamedValues`: name -> number, ordered by name (byte order). Modules publish theirs every frame
//   through `ModuleRuntime::values`; map scripts publish the world's (such as "gust").
// - `SharedValues`: the world's global values: the wind, the map clock and a `NamedValues` map.
// - `Values`: what an interface screen is opened with: named numbers, texts and points.
// Setting a name that is already present replaces its value; setting never fails.

#include "math/vec.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvale {

class NamedValues : public std::map<std::string, float, std::less<>> {
public:
    using std::map<std::string, float, std::less<>>::map;

    // Inserts the name (an owned copy) with the value, or replaces the value.
    void set(std::string_view name, float value);
    // The value, or 0 when the name is absent.
    float get(std::string_view name) const;
};

// The world's global values; a new map start clears them.
struct SharedValues {
    float wind_heading = 0.0f;  // radians; the air moves towards (sin h, 0, cos h)
    float wind_speed = 0.0f;    // m/s; 0 when the map has no script
    double clock = 0.0;         // seconds since the map started
    NamedValues values = {};

    // `NamedValues::set` on `values`.
    void set_number(std::string_view name, float value) { values.set(name, value); }
};

// The values a screen is opened with.
struct Values {
    std::map<std::string, float, std::less<>> numbers = {};
    std::map<std::string, std::string, std::less<>> texts = {};
    std::map<std::string, Vec3, std::less<>> points = {};

    void set_number(std::string_view name, float value) {
        numbers.insert_or_assign(std::string(name), value);
    }
    void set_text(std::string_view name, std::string text) {
        texts.insert_or_assign(std::string(name), std::move(text));
    }
    void set_point(std::string_view name, Vec3 point) { points.insert_or_assign(std::string(name), point); }

    // Lookups by exact name: a number reads 0 when absent, a text or point is none.
    float number(std::string_view name) const {
        const auto it = numbers.find(name);
        return it == numbers.end() ? 0.0f : it->second;
    }
    std::optional<std::string> text(std::string_view name) const {
        const auto it = texts.find(name);
        if (it == texts.end()) return std::nullopt;
        return it->second;
    }
    std::optional<Vec3> point(std::string_view name) const {
        const auto it = points.find(name);
        if (it == points.end()) return std::nullopt;
        return it->second;
    }
};

}  // namespace korvale
