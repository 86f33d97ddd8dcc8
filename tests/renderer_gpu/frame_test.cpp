// Whole frames drawn offscreen at 640 x 360 on lavapipe with the validation layer on, checked by
// pixels against the values worked out from the map's environment.
#include "renderer/frame.h"

#include "code/registry.h"
#include "grid/ground.h"
#include "renderer/map_batches.h"
#include "renderer/ui_draw_lists.h"
#include "ui/media/ui_media.h"
#include "ui/runtime/runtime.h"
#include "tests/renderer_gpu/frame_fixture.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <set>

namespace korvale {
namespace {

using gpu::testing::rgba_at;

int byte_of(float v) {
    return int(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// A quad facing +z (or +y for the ground) centred on the origin, `half` metres each way.
MeshData quad(Vec3 colour, float half, bool ground) {
    MeshData m;
    const Vec3 n = ground ? Vec3(0, 1, 0) : Vec3(0, 0, 1);
    std::array<Vec3, 4> c = {Vec3(-half, -half, 0), Vec3(half, -half, 0), Vec3(half, half, 0), Vec3(-half, half, 0)};
    if (ground) c = {Vec3(-half, 0, half), Vec3(half, 0, half), Vec3(half, 0, -half), Vec3(-half, 0, -half)};
    for (const Vec3& p : c) m.vertices.push_back({.position = p, .normal = n, .color = colour, .uv = {0, 0}});
    m.indices = {0, 1, 2, 0, 2, 3};
    return m;
}

class FrameRender : public testing::FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        if (HasFatalFailure()) return;
        Environment& e = scene_.environment;
        e.sun_dir = {0, -1, 0};  // from below: no direct light, no sun in the sky
        e.sun_color = {1, 1, 1};
        e.ambient = {0.8f, 0.7f, 0.6f};
        e.fog_color = {0.9f, 0.8f, 0.6f};
        e.sky_top = {0.2f, 0.4f, 0.8f};
        e.fog_start = 20.0f;
        e.fog_end = 60.0f;
        settings_.ao_strength = 0.0f;
    }
    void TearDown() override {
        EXPECT_TRUE(messages_.empty()) << messages_.front();
        FrameTest::TearDown();
    }

    void add_mesh(std::uint32_t slot, const MeshData& mesh) {
        auto gm = GpuMesh::upload(r(), mesh);
        ASSERT_TRUE(gm.ok()) << gm.error();
        r().set_gpu_mesh(slot, std::move(gm.value()));
    }
    void add_object(std::uint32_t slot, Vec3 at) { testing::add_object(scene_, slot, glm::translate(Mat4(1.0f), at)); }

    // The frame's scene: the world's far plane is the fog end + 1 (no ground).
    renderer::Scene scene(bool dither) {
        renderer::Scene s = scene_;
        s.camera = {.eye = {0, 2, 0}, .look_at = {0, 2, -10}, .fov = 60.0f, .dither = std::uint8_t(dither ? 1 : 0)};
        s.far_plane = s.environment.fog_end + 1.0f;
        return s;
    }
    renderer::PreparedFrame prepare(renderer::Scene s) { return prepare_frame(r(), std::move(s), settings_); }

    std::vector<std::uint8_t> draw(renderer::PreparedFrame& frame) {
        return record_and_read(frame);
    }


    renderer::Scene scene_;  // what the frames draw besides the camera
    ProjectSettings settings_;
};

void expect_near(const std::vector<int>& got, Vec3 want, int tolerance = 2) {
    ASSERT_EQ(got.size(), 4u);
    EXPECT_NEAR(got[0], byte_of(want.x), tolerance);
    EXPECT_NEAR(got[1], byte_of(want.y), tolerance);
    EXPECT_NEAR(got[2], byte_of(want.z), tolerance);
}

TEST_F(FrameRender, SkyGroundANearBoxAndAFoggedFarBox) {
    const Vec3 ground{0.5f, 0.5f, 0.5f}, near_box{0.2f, 0.9f, 0.3f}, far_box{0.9f, 0.1f, 0.1f};
    {
        auto gm = GpuMesh::upload(r(), quad(ground, 8.0f, true));
        ASSERT_TRUE(gm.ok()) << gm.error();
        r().map_batches.push_back({.mesh = std::move(gm.value()), .centre = {0, 0, 0}, .radius = 12.0f});
    }
    add_mesh(1, quad(near_box, 1.0f, false));
    add_mesh(2, quad(far_box, 1.0f, false));
    add_object(1, {0, 2, -10});
    add_object(2, {8, 2, -60});
    renderer::PreparedFrame frame = prepare(scene(false));
    ASSERT_EQ(frame.plan.passes.size(), 2u);
    EXPECT_EQ(frame.world.items.size(), 3u);
    EXPECT_EQ(r().draw_batches.size(), 3u);
    const std::vector<std::uint8_t> px = draw(frame);

    const Environment& e = scene_.environment;
    {
        SCOPED_TRACE("sky in the top row");
        const Mat4 inv = glm::inverse(r().view_projection);
        const glm::vec4 p = inv * glm::vec4((320.5f / 640.0f) * 2 - 1, 1 - (0.5f / 360.0f) * 2, 1, 1);
        const Vec3 dir = glm::normalize(Vec3(p) / p.w - Vec3(0, 2, 0));
        const float t = std::sqrt(std::clamp(dir.y, 0.0f, 1.0f));
        expect_near(rgba_at(px, 640, 320, 0), glm::mix(e.fog_color, e.sky_top, t));
    }
    {
        SCOPED_TRACE("ground in the bottom row");
        expect_near(rgba_at(px, 640, 320, 359), ground * e.ambient);
    }
    {
        SCOPED_TRACE("the near box where it projects");
        const auto at = pixel_of({0, 2, -10});
        expect_near(rgba_at(px, 640, at[0], at[1]), near_box * e.ambient * 0.775f);
    }
    {
        SCOPED_TRACE("the far box takes the haze, 0.9 at the fog end");
        const auto at = pixel_of({8, 2, -60});
        expect_near(rgba_at(px, 640, at[0], at[1]), glm::mix(far_box * e.ambient * 0.775f, e.fog_color, 0.9f));
    }
}

TEST_F(FrameRender, TheFrameCountsThePassesDrawsAndTrianglesItHandsTheDriver) {
    {
        SCOPED_TRACE("nothing in the world: the sky and the blit");
        renderer::PreparedFrame frame = prepare(scene(false));
        (void)draw(frame);
        EXPECT_EQ(r().frame_counts.passes, 2u);
        EXPECT_EQ(r().frame_counts.draws, 2u);
        EXPECT_EQ(r().frame_counts.triangles, 2u);
    }
    {
        SCOPED_TRACE("a ground batch and three quads of one mesh in one instanced draw");
        auto gm = GpuMesh::upload(r(), quad({0.5f, 0.5f, 0.5f}, 8.0f, true));
        ASSERT_TRUE(gm.ok()) << gm.error();
        r().map_batches.push_back({.mesh = std::move(gm.value()), .centre = {0, 0, 0}, .radius = 12.0f});
        add_mesh(1, quad({0.2f, 0.9f, 0.3f}, 1.0f, false));
        for (const float x : {-3.0f, 0.0f, 3.0f}) add_object(1, {x, 2, -10});
        renderer::PreparedFrame frame = prepare(scene(false));
        (void)draw(frame);
        EXPECT_EQ(r().frame_counts.passes, 2u);
        EXPECT_EQ(r().frame_counts.draws, 4u);
        EXPECT_EQ(r().frame_counts.triangles, 2u + 3u * 2u + 1u + 1u);
    }
}

// A red ridge 30 m high along z through the camp, rippled so that every coarser form leaves height out.
float ridge(float x, float z, std::uint32_t, const Params&) {
    const float across = x / 40.0f;
    return 30.0f * std::exp(-across * across) + 1.5f * std::sin(0.7f * x) * std::sin(0.5f * z);
}
Vec3 red(const TerrainSample&, const Params&) {
    return {1, 0, 0};
}

TEST_F(FrameRender, FarGroundBatchesMeetTheNearOnesWithoutAGap) {
    const grid::Ground ground = grid::Ground::from_generator(
        TerrainGeneratorEntry{.name = "ridge", .height = ridge, .colour = red}, MapAsset{.terrain_size = 1024.0f}, 1);
    ASSERT_FALSE(r().set_map(ground));
    // A blue sky and no fog: a gap between batches shows the sky through the ground, whose back faces
    // are culled, as a blue pixel amid red ones.
    Environment& e = scene_.environment;
    e.fog_color = e.sky_top = {0, 0, 1};
    e.sun_color = {0, 0, 0};
    e.ambient = {1, 1, 1};
    e.fog_start = 5000.0f;
    e.fog_end = 6000.0f;
    const auto frame = [&]() {
        renderer::Scene s = scene_;
        s.camera = {.eye = {0, 60, 40}, .look_at = {0, 20, -300}, .fov = 60.0f};
        s.far_plane = 1500.0f;
        renderer::PreparedFrame f = prepare(std::move(s));
        std::set<std::uint32_t> levels;
        for (const DrawItem& item : f.world.items) levels.insert(item.mesh.level);
        return std::pair{levels, draw(f)};
    };
    // The coarser forms drawn batch by batch, then from the one buffer they share: the same pixels
    // to the byte, in far fewer draws.
    std::optional<GpuMesh> forms = std::exchange(r().map_forms, std::nullopt);
    ASSERT_TRUE(forms.has_value());
    const auto [levels, px] = frame();
    const std::uint64_t batch_draws = r().frame_counts.draws;
    r().map_forms = std::move(forms);
    const auto [shared_levels, shared_px] = frame();
    EXPECT_TRUE(shared_px == px) << "the shared forms change the picture";
    EXPECT_LT(r().frame_counts.draws + 10, batch_draws);
    EXPECT_TRUE(levels.contains(0));
    EXPECT_GE(levels.size(), 3u) << "near, middle and far batches in forms of their own";
    std::vector<std::vector<MapBatchLevel>> kept;
    for (MapMeshBatch& b : r().map_batches) kept.push_back(std::exchange(b.coarser, {}));
    const auto [full_levels, full] = frame();
    EXPECT_EQ(full_levels, (std::set<std::uint32_t>{0}));

    const auto is_ground = [&](const std::vector<std::uint8_t>& p, int x, int y) {
        const std::vector<int> c = rgba_at(p, 640, std::uint32_t(x), std::uint32_t(y));
        return c[0] > c[2];
    };
    // Where the full ground covers a pixel and every one within 5 of it (a silhouette may move by the
    // forms' 4 pixels of error), the batches in their chosen forms must cover it too.
    int deep = 0, gaps = 0;
    for (int y = 5; y < 355; ++y) {
        for (int x = 5; x < 635; ++x) {
            bool all = true;
            for (int dy = -5; dy <= 5 && all; ++dy)
                for (int dx = -5; dx <= 5 && all; ++dx) all = is_ground(full, x + dx, y + dy);
            if (!all) continue;
            ++deep;
            if (!is_ground(px, x, y) && gaps++ < 5) ADD_FAILURE() << "a gap at (" << x << ", " << y << ")";
        }
    }
    EXPECT_GT(deep, 640 * 360 / 3);
    EXPECT_EQ(gaps, 0);
}

// The map's render data made ahead (on the loading thread at start-up) draws the very frame that the
// one-pass split, the forms uploaded square by square and the occlusion grid draw.
TEST_F(FrameRender, TheMapPreparedAheadDrawsTheFrameOfTheOnePassBuild) {
    const grid::Ground ground = grid::Ground::from_generator(
        TerrainGeneratorEntry{.name = "ridge", .height = ridge, .colour = red}, MapAsset{.terrain_size = 1024.0f}, 1);
    Environment& e = scene_.environment;
    e.sun_dir = {0.6f, -0.7f, -0.4f};
    e.fog_start = 200.0f;
    e.fog_end = 900.0f;
    const auto frame = [&] {
        renderer::Scene s = scene_;
        s.camera = {.eye = {-90, 45, 120}, .look_at = {40, 10, -200}, .fov = 60.0f};
        s.far_plane = 1200.0f;
        renderer::PreparedFrame f = prepare(std::move(s));
        return draw(f);
    };
    ASSERT_FALSE(r().set_map(ground));
    const std::vector<std::uint8_t> ahead = frame();
    // The forms' parts, by which a frame draws each edge as coarse as its neighbour allows, by their
    // lengths (made ahead, a form may number them as its square's vertices).
    const auto parts_of = [&] {
        std::vector<std::vector<std::size_t>> parts;
        for (const MapMeshBatch& b : r().map_batches) {
            for (const MapBatchLevel& level : b.coarser) {
                std::vector<std::size_t>& lengths = parts.emplace_back(1, level.parts.inner.size());
                for (const auto& edge : level.parts.edges)
                    for (const auto& form : edge) lengths.push_back(form.size());
            }
        }
        return parts;
    };
    const auto ahead_parts = parts_of();

    auto batches = client::build_map_mesh_batches(r(), ground.mesh);
    ASSERT_TRUE(batches.ok()) << batches.error();
    ASSERT_FALSE(client::add_coarser_levels(r(), ground, *batches));
    r().map_batches = std::move(*batches);
    r().occlusion = Occlusion::build(ground, 1);
    const std::vector<std::uint8_t> one_pass = frame();
    EXPECT_EQ(ahead_parts, parts_of());

    ASSERT_EQ(ahead.size(), one_pass.size());
    std::size_t differing = 0;
    for (std::size_t k = 0; k < ahead.size(); ++k) differing += ahead[k] != one_pass[k];
    EXPECT_EQ(differing, 0u);
    std::size_t ground_pixels = 0;
    for (std::uint32_t y = 0; y < 360; ++y)
        for (std::uint32_t x = 0; x < 640; ++x) ground_pixels += rgba_at(ahead, 640, x, y)[0] > 100;
    EXPECT_GT(ground_pixels, 640u * 360u / 4u) << "the ground fills much of the frame";
}

TEST_F(FrameRender, InterfaceQuadsAfterTheBlitAndADitheredQuad) {
    renderer::PreparedFrame frame = prepare(scene(false));
    UiQuad dithered;
    dithered.rect = {0, 0, 64, 64};
    dithered.color = {1, 1, 1, 0.5f};
    dithered.dither = true;
    frame.low_quads.push_back(dithered);
    UiQuad panel;
    panel.rect = {100, 100, 140, 120};
    panel.color = {0.0f, 0.0f, 1.0f, 1.0f};
    frame.window_quads.push_back(panel);
    frame.plan = renderer::plan_frame(false, false, frame.low_quads.size(), {}, frame.window_quads.size());
    const std::vector<std::uint8_t> px = draw(frame);
    expect_near(rgba_at(px, 640, 100, 100), {0, 0, 1}, 0);
    expect_near(rgba_at(px, 640, 139, 119), {0, 0, 1}, 0);
    EXPECT_NE(rgba_at(px, 640, 140, 120)[2], 255);
    const int bayer[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
    int drawn = 0;
    for (std::uint32_t y = 0; y < 64; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            const bool white = rgba_at(px, 640, x, y)[0] == 255 && rgba_at(px, 640, x, y)[1] == 255;
            EXPECT_EQ(white, bayer[(y % 4) * 4 + (x % 4)] <= 7) << x << "," << y;
            drawn += white ? 1 : 0;
        }
    }
    EXPECT_EQ(drawn, 64 * 64 / 2);
}

TEST_F(FrameRender, WithTheDitherEveryChannelSitsOnAStepOfOneThirtyFirst) {
    renderer::PreparedFrame frame = prepare(scene(true));
    const std::vector<std::uint8_t> px = draw(frame);
    for (std::uint32_t y = 0; y < 360; y += 7) {
        for (std::uint32_t x = 0; x < 640; x += 13) {
            const std::vector<int> c = rgba_at(px, 640, x, y);
            for (int k = 0; k < 3; ++k) {
                const float steps = float(c[std::size_t(k)]) / 255.0f * 31.0f;
                EXPECT_NEAR(steps, std::round(steps), 0.09f) << x << "," << y << " channel " << k;
            }
        }
    }
}

// A low-resolution screen whose elements are laid out at the given rectangles, in that order, all
// placed from their top left corner at (100, 100).
OpenScreen low_res_screen(std::vector<std::pair<Element, Rect>> laid_out) {
    OpenScreen screen;
    screen.screen.resolution = UiResolution::LowRes;
    for (auto& [e, rect] : laid_out) {
        e.anchor_min = e.anchor_max = {0, 0};
        e.pivot = {0, 0};
        e.offset = {100, 100};
        e.size = {rect.w, rect.h};
        UiPlacement p;
        p.rect = rect;
        p.path = {std::uint32_t(screen.live.size())};
        screen.placements.push_back(p);
        screen.live.push_back(std::move(e));
    }
    return screen;
}

// A Model element of the named mesh, ten times its size.
Element model_element(std::string mesh) {
    Element model;
    ModelProps props;
    props.mesh = std::move(mesh);
    props.scale = 10.0f;
    model.kind = props;
    return model;
}

// The render copy of a mesh, as the mesh cache hands it over for upload.
std::shared_ptr<const MeshRender> render_of(const MeshData& mesh) {
    return std::make_shared<const MeshRender>(MeshRender{.vertices = mesh.vertices, .indices = mesh.indices});
}

// A frame's interface as the game side builds it: the screens laid out against the frame's view and
// walked into quads and model draws.
void add_interface(renderer::Scene& s, const Renderer& r, const ProjectSettings& settings, UiRuntime& ui, UiMedia& media) {
    const renderer::FrameView view = renderer::frame_view(r);
    const Mat4 vp = Camera::view_projection(s.camera, view.aspect(), s.far_plane);
    const UiFrame frame =
        UiFrame::from_window(renderer::ui_frame_source(vp, view, s.camera, 1.0), settings.window_height, settings.ui_resolution);
    ui.layout_screens(frame);
    const UiDrawInputs draw{.frame = &frame, .settings = &settings};
    renderer::build_ui_draw_lists(ui, media, draw, s.low_quads, s.window_quads, s.model_draws);
}

TEST_F(FrameRender, AnInterfaceModelDrawsAtItsPlaceAmongTheQuads) {
    const std::uint32_t card = 1;
    UiMedia media{UiMedia::PathMap{}, UiMedia::PathMap{}};
    UiRuntime ui{&media};
    Element model = model_element("Card");
    std::get<ModelProps>(model.kind).glow = {1, 1, 0, 1};
    std::get<ModelProps>(model.kind).glow_width = 3.0f;
    Element cover;
    cover.kind = PanelProps{};
    cover.color = {0, 0, 1, 1};
    ui.screens.push_back(low_res_screen({{model, Rect{100, 100, 20, 20}}, {cover, Rect{100, 100, 5, 5}}}));
    renderer::Scene next = scene(false);
    add_interface(next, r(), settings_, ui, media);
    ASSERT_EQ(next.model_draws.size(), 1u);
    next.model_meshes = {UiModelMeshes{.pieces = {UiModelPiece{.mesh = card}}}};
    renderer::Scene first = next;
    first.mesh_uploads = {{card, render_of(quad({1.0f, 0.1f, 0.1f}, 1.0f, false))}};
    (void)prepare(std::move(first));  // the card's GPU mesh is uploaded after the models are prepared
    renderer::PreparedFrame frame = prepare(std::move(next));
    ASSERT_EQ(frame.models.size(), frame.model_draws.size());
    EXPECT_EQ(frame.models[0].end - frame.models[0].first, 97u);  // 96 glow instances, then the model
    std::vector<std::string> labels;
    for (const auto& p : frame.plan.passes) labels.push_back(p.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"scene_pass", "ui_model_pass", "ui_quads_pass", "blit_pass"}));
    const std::vector<std::uint8_t> px = draw(frame);
    const std::vector<int> centre = rgba_at(px, 640, 100 + 4, 100 + 8);
    EXPECT_GT(centre[0], centre[1]);
    EXPECT_GT(centre[0], centre[2]);
    EXPECT_EQ(rgba_at(px, 640, 101, 101), (std::vector<int>{0, 0, 255, 255}));  // the later quad covers it
}

// The models are prepared before the frame's mesh uploads, which grow the GPU mesh table: a model
// shown in a frame that loads 40 meshes is drawn from the table as it stands after the uploads.
TEST_F(FrameRender, AModelShownWhileFortyMeshesLoadInTheSameFrame) {
    const std::uint32_t card = 1;
    UiMedia media{UiMedia::PathMap{}, UiMedia::PathMap{}};
    UiRuntime ui{&media};
    ui.screens.push_back(low_res_screen({{model_element("Card"), Rect{100, 100, 20, 20}}}));
    renderer::Scene next = scene(false);
    add_interface(next, r(), settings_, ui, media);
    next.model_meshes = {UiModelMeshes{.pieces = {UiModelPiece{.mesh = card}}}};
    renderer::Scene first = next;
    first.mesh_uploads = {{card, render_of(quad({1.0f, 0.1f, 0.1f}, 1.0f, false))}};
    (void)prepare(std::move(first));
    ASSERT_EQ(r().gpu_meshes.size(), std::size_t(card) + 1);
    for (std::uint32_t k = 0; k < 40; ++k) next.mesh_uploads.push_back({card + 1 + k, render_of(quad({0.1f, 0.1f, 1.0f}, 0.5f, false))});
    renderer::PreparedFrame frame = prepare(std::move(next));
    EXPECT_EQ(r().gpu_meshes.size(), std::size_t(card) + 41);
    ASSERT_EQ(frame.models.size(), 1u);
    const std::vector<std::uint8_t> px = draw(frame);
    const std::vector<int> centre = rgba_at(px, 640, 100 + 4, 100 + 8);
    EXPECT_GT(centre[0], 200);
    EXPECT_LT(centre[2], 100);
}

// Frames on a device whose buffers hold at most 64 KiB: 1024 instances, or 303 interface quads.
class SmallBuffersFrame : public FrameRender {
protected:
    void SetUp() override {
        limits_ = gpu::Limits{};
        limits_->max_buffer_size = 64 << 10;
        FrameRender::SetUp();
    }
    // Prepares and records a frame, with what it printed to standard error.
    std::pair<std::vector<std::uint8_t>, std::string> frame_printing(const std::vector<UiQuad>& low = {},
                                                                     const std::vector<UiQuad>& window = {}) {
        ::testing::internal::CaptureStderr();
        renderer::PreparedFrame frame = prepare(scene(false));
        frame.low_quads.insert(frame.low_quads.end(), low.begin(), low.end());
        frame.window_quads.insert(frame.window_quads.end(), window.begin(), window.end());
        frame.plan =
            renderer::plan_frame(false, false, frame.low_quads.size(), {}, frame.window_quads.size());
        std::vector<std::uint8_t> px = draw(frame);
        return {std::move(px), ::testing::internal::GetCapturedStderr()};
    }
};

TEST_F(SmallBuffersFrame, InstancesThatCannotGrowDrawNoWorldAndAreSaidOnce) {
    const Vec3 red{1.0f, 0.1f, 0.1f};
    add_mesh(1, quad(red, 1.0f, false));
    add_mesh(2, quad({0.1f, 0.1f, 1.0f}, 1.0f, false));
    add_object(1, {0, 2, -10});
    const Environment& e = scene_.environment;
    const auto [drawn, quiet] = frame_printing();
    EXPECT_EQ(quiet, "");
    const auto centre = pixel_of({0, 2, -10});
    expect_near(rgba_at(drawn, 640, centre[0], centre[1]), red * e.ambient * 0.775f);

    // The box goes and 1025 others come: more instances than the buffer may hold.
    scene_ = renderer::Scene{.environment = e};
    for (int i = 0; i < 1025; ++i) add_object(2, {-6.0f, 2.0f, -10.0f});
    const std::string said = "render: buffer instances: size 131072 is above the limit of 65536\n";
    std::vector<std::vector<std::uint8_t>> frames;
    for (const char* frame : {"the first frame without room", "the next one"}) {
        SCOPED_TRACE(frame);
        auto [px, printed] = frame_printing();
        EXPECT_EQ(printed, frame == std::string("the next one") ? "" : said);
        EXPECT_TRUE(r().draw_batches.empty());
        EXPECT_TRUE(r().instances.by_item.empty());
        frames.push_back(std::move(px));
    }
    // What the sky alone draws there, from a frame with nothing in the world.
    scene_ = renderer::Scene{.environment = e};
    const auto [sky, fine] = frame_printing();
    EXPECT_EQ(fine, "");
    const auto boxes = pixel_of({-6, 2, -10});
    for (const auto& px : frames) {
        EXPECT_EQ(rgba_at(px, 640, centre[0], centre[1]), rgba_at(sky, 640, centre[0], centre[1]))
            << "no stale box";
        EXPECT_EQ(rgba_at(px, 640, boxes[0], boxes[1]), rgba_at(sky, 640, boxes[0], boxes[1]))
            << "no new box";
    }
}

TEST_F(SmallBuffersFrame, QuadsThatCannotBeDrawnLeaveTheRestOfTheFrame) {
    UiQuad dot;
    dot.rect = {0, 0, 10, 10};
    dot.color = {1, 1, 1, 1};
    const std::vector<UiQuad> too_many(400, dot);  // 400 x 216 bytes of vertices
    UiQuad panel;
    panel.rect = {100, 100, 140, 120};
    panel.color = {0.0f, 0.0f, 1.0f, 1.0f};
    const auto [sky, quiet] = frame_printing();
    EXPECT_EQ(quiet, "");
    const std::string said = "render: ui_quads: buffer ui_quads: size 86400 is above the limit of 65536\n";
    for (const char* frame : {"the first frame", "the next one"}) {
        SCOPED_TRACE(frame);
        const auto [px, printed] = frame_printing(too_many, {panel});
        EXPECT_EQ(printed, frame == std::string("the next one") ? "" : said);
        EXPECT_EQ(rgba_at(px, 640, 5, 5), rgba_at(sky, 640, 5, 5)) << "the world, without the quads";
        EXPECT_EQ(rgba_at(px, 640, 120, 110), (std::vector<int>{0, 0, 255, 255})) << "the window's quads";
    }
}

// Every acquisition outcome that draws nothing: a timeout or a failed acquisition prints one line,
// an outdated or lost surface none.
TEST_F(FrameRender, AFrameThatCannotDrawSaysWhyOrConfiguresTheSurfaceAgain) {
    struct Case {
        const char* name;
        std::optional<gpu::AcquireStatus> status;  // none: the acquisition itself failed
        renderer::FrameOutcome outcome;
        const char* printed;
    };
    const Case cases[] = {
        {"timeout", gpu::AcquireStatus::timeout, renderer::FrameOutcome::reported, "surface error: timeout\n"},
        {"outdated", gpu::AcquireStatus::outdated, renderer::FrameOutcome::reconfigured, ""},
        {"lost", gpu::AcquireStatus::lost, renderer::FrameOutcome::reconfigured, ""},
        {"a failed acquisition", std::nullopt, renderer::FrameOutcome::reported,
         "surface error: acquire: the surface is not configured\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renderer::PreparedFrame frame = prepare(scene(false));
        Result<gpu::SurfaceTexture> acquired = Error{"acquire: the surface is not configured"};
        if (c.status) acquired = gpu::SurfaceTexture{.status = *c.status};
        ::testing::internal::CaptureStderr();
        const renderer::FrameOutcome outcome = finish_frame(r(), frame, std::move(acquired));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(r().last_outcome, c.outcome);
    }
}

}  // namespace
}  // namespace korvale
