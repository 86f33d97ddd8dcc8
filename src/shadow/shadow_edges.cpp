#include "shadow/shadow_edges.h"

#include <bit>
#include <unordered_map>

namespace korvale {
namespace {

struct Bits {
    std::uint32_t x, y, z;
    bool operator==(const Bits&) const = default;
};
struct BitsHash {
    std::size_t operator()(const Bits& b) const {
        std::uint64_t h = 0xcbf29ce484222325ull;
        for (std::uint32_t v : {b.x, b.y, b.z}) h = (h ^ v) * 0x100000001b3ull;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

std::uint64_t edge_key(std::uint32_t a, std::uint32_t b) {
    return (std::uint64_t(a) << 32) | b;
}

}  // namespace

ShadowEdges ShadowEdges::build(std::span<const Vec3> positions, std::span<const std::uint32_t> indices) {
    ShadowEdges out;
    std::vector<std::uint32_t> remap(positions.size());
    std::unordered_map<Bits, std::uint32_t, BitsHash> welded;
    welded.reserve(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const Vec3 p = positions[i];
        const Bits bits{std::bit_cast<std::uint32_t>(p.x), std::bit_cast<std::uint32_t>(p.y),
                        std::bit_cast<std::uint32_t>(p.z)};
        const auto [it, added] = welded.try_emplace(bits, static_cast<std::uint32_t>(out.vertices.size()));
        if (added) out.vertices.push_back(static_cast<std::uint32_t>(i));
        remap[i] = it->second;
    }

    std::unordered_map<std::uint64_t, std::uint32_t> edge_index;
    const std::size_t whole = indices.size() - indices.size() % 3;
    out.triangles.reserve(whole / 3);
    out.triangle_edges.reserve(whole / 3);
    for (std::size_t t = 0; t < whole; t += 3) {
        const std::uint32_t i0 = indices[t], i1 = indices[t + 1], i2 = indices[t + 2];
        if (i0 >= remap.size() || i1 >= remap.size() || i2 >= remap.size()) continue;
        const std::array<std::uint32_t, 3> v = {remap[i0], remap[i1], remap[i2]};
        if (v[0] == v[1] || v[1] == v[2] || v[2] == v[0]) continue;
        std::array<EdgeUse, 3> uses{};
        for (int e = 0; e < 3; ++e) {
            const std::uint32_t a = v[e];
            const std::uint32_t b = v[(e + 1) % 3];
            const std::uint32_t lo = std::min(a, b);
            const std::uint32_t hi = std::max(a, b);
            const auto [it, added] = edge_index.try_emplace(edge_key(lo, hi), static_cast<std::uint32_t>(out.edges.size()));
            if (added) out.edges.push_back({lo, hi});
            uses[e] = {.edge = it->second, .forward = a < b};
        }
        out.triangles.push_back(v);
        out.triangle_edges.push_back(uses);
    }
    return out;
}

}  // namespace korvale
