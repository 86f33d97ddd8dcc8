#pragma once
// One plain draw that a module's `draw` operation appends: a mesh slot placed by a world matrix.

#include "math/vec.h"

#include <cstdint>

namespace korvale {

struct DrawRecord {
    std::uint32_t mesh = 0;  // the mesh slot (the content host's numbering)
    Mat4 world{1.0f};        // where the mesh is drawn
};

}  // namespace korvale
