#pragma once
// Tire files ("*.tire.ron"): one kind of wheel tire that vehicle content can fit.
//
// The content scan reads every tire file into the index's `tires` under its asset name; content modules
// get a copy by name. Values are kept as written, with no range limits (a negative radius reads like
// any other number).

#include "base/result.h"

#include <string>
#include <string_view>

namespace korvale {

struct Tire {
    std::string description = {};  // free text
    float radius = 0.5f;           // metres
    float width = 0.44f;           // metres
    float stiffness = 300.0f;
    float damping = 3.0f;
    float max_squish = 0.06f;  // the most the tire can be squeezed, metres
    std::string mesh = {};     // the tire's mesh name; empty for none

    bool operator==(const Tire&) const = default;

    // Reads a whole tire file: one record, optionally named "Tire", every field optional. Fields of
    // other names are skipped with their values; a field given twice fails the file.
    static Result<Tire> read(std::string_view text);
};

}  // namespace korvale
