#pragma once
// A module's part of a kept character: a JSON value with the version of its layout.

#include <nlohmann/json.hpp>

#include <cstdint>

namespace korvale {

struct SavedPart {
    nlohmann::json value;
    std::uint32_t version = 0;
};

}  // namespace korvale
