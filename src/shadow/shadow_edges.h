#pragma once
// Shadow edge meshes: a mesh as a closed, welded triangle mesh with edge adjacency, from which the
// stencil shadow code finds silhouette edges and extrudes volumes.
//
// Positions with bit-for-bit equal coordinates weld into one vertex (0.0 and -0.0 differ); a
// triangle whose corners weld to fewer than three vertices is left out, and so is one naming a
// position that doesn't exist (indices come from mesh files). Each undirected edge is listed once,
// in order of first use; a triangle runs each of its three edges forward (from the lower welded
// index to the higher) or backward, so an edge shared by two consistently wound triangles appears
// once forward and once backward.

#include "math/vec.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace korvale {

struct ShadowEdges {
    struct EdgeUse {
        std::uint32_t edge = 0;  // index into `edges`
        bool forward = false;    // the triangle runs the edge from its lower to its higher vertex
        bool operator==(const EdgeUse&) const = default;
    };

    std::vector<std::uint32_t> vertices = {};  // per welded vertex: the first source position welded into it
    std::vector<std::array<std::uint32_t, 3>> triangles = {};      // welded vertex indices, source order
    std::vector<std::array<EdgeUse, 3>> triangle_edges = {};       // edges (a, b), (b, c), (c, a)
    std::vector<std::array<std::uint32_t, 2>> edges = {};          // (low, high) welded indices

    // The indices are taken three at a time; a trailing one or two are ignored.
    static ShadowEdges build(std::span<const Vec3> positions, std::span<const std::uint32_t> indices);
};

}  // namespace korvale
