// Animation graph files (*.animgraph.ron): any text read as the content scan reads it; a graph that
// reads is bound (against a host without meshes, so every clip is unresolved) and played for a few
// steps with its parameters set from the text's own bytes, so that hostile numbers in a file (NaN
// thresholds, hold ranges, speeds, blend points) reach the player too. Seeded with the project's own
// graph files.

#include "anim_graph/anim_graph.h"
#include "code/content_host.h"
#include "code/factory_context.h"
#include "fuzz/fuzz.h"

#include <bit>
#include <memory>

namespace {

using namespace korvale;

// Holds one graph and no meshes.
class OneGraphHost final : public ContentHost {
public:
    explicit OneGraphHost(std::shared_ptr<const AnimGraphAsset> graph) : graph_(std::move(graph)) {}
    std::uint32_t mesh_slot(std::string_view) override { return 0; }
    std::optional<MeshSkeleton> mesh_skeleton(std::string_view) override { return std::nullopt; }
    std::uint32_t mesh_slot_with(std::string_view, const MeshData&) override { return 0; }
    std::shared_ptr<const TriangleTree> mesh_collision(std::string_view) override { return nullptr; }
    std::shared_ptr<const Tire> tire(std::string_view) const override { return nullptr; }
    std::shared_ptr<const AnimGraphAsset> animation_graph(std::string_view) const override { return graph_; }
    std::shared_ptr<const ParticleEffect> particle_effect(std::string_view) const override { return nullptr; }
    void warn(std::string) override {}

private:
    std::shared_ptr<const AnimGraphAsset> graph_;
};

}  // namespace

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() {
    std::vector<Bytes> out = project_files(".animgraph.ron");
    out.push_back(bytes_of(
        R"((params: [(name: "x", kind: Trigger)], states: [(name: "a", motion: Random(["m/a", "m/b"])),
        (name: "b", motion: Blend(param: "x", points: [(value: 1, sync: true), (value: NaN)]), speed_param: "x")],
        transitions: [(from: "*", to: "b", conditions: [(param: "x", test: IsTrue)], hold: (0, 1))], entry: "b"))"));
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = korvale::fuzz::text_of({data, size});
    Result<std::shared_ptr<const AnimGraphAsset>> asset = anim_graph::read_asset(text);
    if (!asset.ok()) return 0;
    (void)anim_graph::graph_meshes(**asset);

    OneGraphHost host(*asset);
    FieldValues fields;
    const FactoryContext context(fields, nullptr, "object", "Class", host, Transform{});
    std::optional<AnimGraphPlayer> player = AnimGraphPlayer::bind(context, "graph", {});
    korvale::fuzz::check(player.has_value(), "a graph the host has does not bind");
    const std::vector<GraphParam>& params = (*asset)->params;
    for (std::size_t step = 0; step < 8; ++step) {
        for (std::size_t i = 0; i < params.size() && i < 4; ++i) {
            std::uint32_t bits = 0;
            for (std::size_t b = 0; b < 4; ++b) bits = bits << 8 | data[(step * 16 + i * 4 + b) % size];
            player->set_param(params[i].name, std::bit_cast<float>(bits));
        }
        player->update(step == 7 ? 1e30f : 0.05f);
        (void)player->evaluate({});
        korvale::fuzz::check(player->state_count() == 0 || player->state() < player->state_count(),
                             "the player left its graph's states");
    }
    return 0;
}
