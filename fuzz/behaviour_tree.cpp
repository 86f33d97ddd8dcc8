// Behaviour-tree files (*.bt.ron): any text read as the content scan reads it; a tree that reads is
// flattened into a runner (against an empty registry, so every condition and task is unregistered)
// and driven and caught up a few times, so that hostile numbers in a file (NaN or huge waits and
// weights, deep trees) reach the runner too. Seeded with the project's own tree files.

#include "behaviour_tree/bt_runner.h"
#include "code/registry.h"
#include "fuzz/fuzz.h"

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() {
    std::vector<Bytes> out = project_files(".bt.ron");
    out.push_back(bytes_of(
        R"((description: "d", root: (kind: Priority, children: [(kind: Sequence, children: [(kind: Condition,
        name: "TalkedTo", watch: true), (kind: Task, name: "FacePlayer", params: {"seconds": 4})]),
        (kind: Random, children: [(kind: Wait, min: 1, max: NaN, weight: inf), (kind: Repeat, times: 3,
        children: [(kind: Invert, children: [(kind: Succeed)])])])])))"));
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    const Result<BehaviourTreeAsset> asset = BehaviourTreeAsset::deserialize(fuzz::text_of({data, size}));
    if (!asset.ok()) return 0;
    const CodeRegistry registry;
    BtRunner runner(*asset, registry, size == 0 ? 1u : data[0]);
    AiContext view{.dt = 1.0f / 60.0f};
    const FieldValues fields;
    for (int step = 0; step < 8; ++step) {
        (void)runner.drive(MotionSample{}, view, ClassFields(fields));
        (void)runner.status();
    }
    AiContext still{};
    (void)runner.skip(MotionSample{}, still, ClassFields(fields), 30.0f);
    fuzz::check(!runner.nodes().empty(), "a tree that reads has no nodes");
    return 0;
}
