// An animation player's replicated state, and the pose codec under it: any bytes read into a player of
// a fixed graph, over a three-joint skeleton. The first byte chooses whether the reading player has
// posed itself already (then poses of another joint count must be refused). A state that reads is
// written again with poses, read into a fresh player and written a third time: the two writings are
// the same bytes. The player then takes a few steps and poses, whatever numbers the bytes held.

#include "anim_graph/anim_graph.h"
#include "fuzz/fuzz.h"
#include "net_state/net_reader.h"
#include "net_state/net_writer.h"

#include <memory>

namespace {

using namespace korvale;

constexpr const char* graph_text = R"((
    params: [(name: "speed"), (name: "go", kind: Bool), (name: "hit", kind: Trigger)],
    states: [
        (name: "idle", motion: Clip("rig/a")),
        (name: "move", motion: Blend(param: "speed", points: [(value: 0, clip: "rig/a", sync: true),
            (value: 2, clip: "rig/b"), (value: 1, clip: "rig/a", sync: true)]), speed_param: "speed"),
        (name: "pick", motion: Random(["rig/a", "rig/b", "rig/a"]), looping: false),
    ],
    transitions: [
        (from: "idle", to: "move", conditions: [(param: "go", test: IsTrue)], hold: (0.1, 0.3)),
        (from: "move", to: "pick", conditions: [(param: "speed", test: Less, value: 0.5)], at_end: true),
        (from: "*", to: "idle", conditions: [(param: "hit", test: IsTrue)], blend: 0.2),
    ],
))";

struct World {
    std::shared_ptr<const Skeleton> skeleton;
    std::shared_ptr<const AnimGraph> graph;
};

const World& world() {
    static const World w = [] {
        auto s = std::make_shared<Skeleton>();
        s->joints = {Joint{.name = "root"}, Joint{.parent = 0, .name = "mid"},
                     Joint{.parent = 1, .name = "tip"}};
        for (const char* name : {"a", "b"}) {
            Clip clip{.name = name, .duration = name[0] == 'a' ? 1.0f : 0.5f};
            clip.tracks.push_back(Track{.times = {0.0f, clip.duration},
                                        .values = {glm::vec4(0, 0, 0, 1), glm::vec4(0, 0.6f, 0, 0.8f)},
                                        .joint = 1,
                                        .kind = TrackKind::rotation});
            s->clips.push_back(std::move(clip));
        }
        auto g = std::make_shared<AnimGraph>();
        g->asset = AnimGraphAsset::deserialize(graph_text).value();
        const auto clip = [&](std::size_t i) {
            return BoundClip{.source = ClipSource::direct, .mesh = s, .clip = i};
        };
        g->states = {BoundState{.clips = {clip(0)}},
                     BoundState{.blend_param = 0, .speed_param = 0, .clips = {clip(0), clip(1), clip(0)}},
                     BoundState{.clips = {clip(0), clip(1), clip(0)}}};
        g->transitions = {
            BoundTransition{.source = 0,
                            .conditions = {{.param = 1, .test = korvale::Test::is_true}},
                            .target = 1,
                            .hold = {0.1f, 0.3f},
                            .blend = 0.12f},
            BoundTransition{.source = 1,
                            .conditions = {{.param = 0, .test = korvale::Test::less, .value = 0.5f}},
                            .target = 2,
                            .blend = 0.12f,
                            .at_end = true},
            BoundTransition{
                .conditions = {{.param = 2, .test = korvale::Test::is_true}}, .target = 0, .blend = 0.2f},
        };
        return World{std::move(s), std::move(g)};
    }();
    return w;
}

std::vector<std::uint8_t> written(const AnimGraphPlayer& p, bool full) {
    net_state::NetWriter w = full ? net_state::NetWriter() : net_state::NetWriter::with_id_table({});
    p.write_state(w);
    return w.take_bytes();
}

}  // namespace

std::vector<korvale::fuzz::Bytes> korvale::fuzz::seeds() {
    std::vector<Bytes> out;
    AnimGraphPlayer p(world().graph, 7);
    for (int step = 0; step < 4; ++step) {
        p.set_bool("go", true);
        p.set_param("speed", step * 0.4f);
        if (step == 2) p.set_param("hit", 1.0f);
        p.update(0.15f);
        (void)p.evaluate(world().skeleton->joints);
        for (const bool full : {true, false}) {
            Bytes seed{static_cast<std::uint8_t>(step & 1)};
            const std::vector<std::uint8_t> state = written(p, full);
            seed.insert(seed.end(), state.begin(), state.end());
            out.push_back(std::move(seed));
        }
    }
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    {
        net_state::NetReader r(bytes);
        (void)r.read_pose();
        net_state::NetReader o(bytes);
        (void)o.read_optional_pose();
    }

    const std::span<const Joint> joints = world().skeleton->joints;
    AnimGraphPlayer player(world().graph, 1);
    if (data[0] & 1) (void)player.evaluate(joints);
    const std::vector<std::uint8_t> before = written(player, true);
    net_state::NetReader r(bytes);
    if (Status st = player.read_state(r)) {
        korvale::fuzz::check(written(player, true) == before,
                             "a refused state changed the player: " + st->text);
        return 0;
    }

    const std::vector<std::uint8_t> once = written(player, true);
    AnimGraphPlayer fresh(world().graph, 2);
    net_state::NetReader again(once);
    const Status st = fresh.read_state(again);
    korvale::fuzz::check(!st && again.at_end(), "a written state does not read back");
    korvale::fuzz::check(written(fresh, true) == once, "a state read back writes other bytes");
    (void)written(fresh, false);

    for (int step = 0; step < 6; ++step) {
        player.set_param("go", step % 2 ? 1.0f : 0.0f);
        player.update(step == 5 ? 1e30f : 0.1f);
        korvale::fuzz::check(player.state() < player.state_count(), "the player left its graph's states");
        korvale::fuzz::check(player.evaluate(joints).joints.size() == joints.size(),
                             "a pose of another size");
    }
    return 0;
}
