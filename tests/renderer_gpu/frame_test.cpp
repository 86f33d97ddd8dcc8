// Whole frames drawn offscreen at 640 x 360 on lavapipe with the validation layer on, checked by
// pixels against the values worked out from the map's environment.
#include "renderer/frame.h"

#include "game/world/world.h"
#include "ui/media/ui_media.h"
#include "ui/runtime/runtime.h"
#include "tests/renderer_gpu/frame_fixture.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>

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
        Environment& e = world_.map.environment;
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
    void add_object(std::uint32_t slot, Vec3 at) {
        WorldObject o;
        o.placement = glm::translate(Mat4(1.0f), at);
        o.mesh = slot;
        o.bounds_min = {-1, -1, -0.1f};
        o.bounds_max = {1, 1, 0.1f};
        world_.objects.push_back(std::move(o));
    }

    FrameInputs inputs(bool dither) {
        FrameInputs in;
        in.world = &world_;
        in.settings = &settings_;
        in.camera = {.eye = {0, 2, 0}, .look_at = {0, 2, -10}, .fov = 60.0f, .dither = std::uint8_t(dither ? 1 : 0)};
        return in;
    }

    std::vector<std::uint8_t> draw(renderer::PreparedFrame& frame) {
        return record_and_read(frame);
    }


    World world_;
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
    FrameInputs in = inputs(false);
    renderer::PreparedFrame frame = prepare_frame(r(), in);
    ASSERT_EQ(frame.plan.passes.size(), 2u);
    EXPECT_EQ(frame.world.items.size(), 3u);
    EXPECT_EQ(r().draw_batches.size(), 3u);
    const std::vector<std::uint8_t> px = draw(frame);

    const Environment& e = world_.map.environment;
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

TEST_F(FrameRender, InterfaceQuadsAfterTheBlitAndADitheredQuad) {
    FrameInputs in = inputs(false);
    renderer::PreparedFrame frame = prepare_frame(r(), in);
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
    FrameInputs in = inputs(true);
    renderer::PreparedFrame frame = prepare_frame(r(), in);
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

TEST_F(FrameRender, AnInterfaceModelDrawsAtItsPlaceAmongTheQuads) {
    world_.mesh_cache.keep_render_data = true;  // a drawn cache announces its meshes to the renderer
    world_.mesh_cache.slot_with("Card", quad({1.0f, 0.1f, 0.1f}, 1.0f, false));
    UiMedia media{UiMedia::PathMap{}, UiMedia::PathMap{}};
    UiRuntime ui{&media};
    OpenScreen screen;
    screen.screen.resolution = UiResolution::LowRes;
    Element model;
    ModelProps props;
    props.mesh = "Card";
    props.scale = 10.0f;
    props.glow = {1, 1, 0, 1};
    props.glow_width = 3.0f;
    model.kind = props;
    Element cover;
    cover.kind = PanelProps{};
    cover.color = {0, 0, 1, 1};
    for (Element* e : {&model, &cover}) {
        e->anchor_min = e->anchor_max = {0, 0};
        e->pivot = {0, 0};
        e->offset = {100, 100};
    }
    model.size = {20, 20};
    cover.size = {5, 5};
    screen.live = {model, cover};
    for (std::uint32_t i = 0; i < 2; ++i) {
        UiPlacement p;
        p.rect = i == 0 ? Rect{100, 100, 20, 20} : Rect{100, 100, 5, 5};
        p.path = {i};
        screen.placements.push_back(p);
    }
    ui.screens.push_back(std::move(screen));
    FrameInputs in = inputs(false);
    in.ui = &ui;
    in.media = &media;
    (void)prepare_frame(r(), in);  // the card's GPU mesh is uploaded after the models are prepared
    renderer::PreparedFrame frame = prepare_frame(r(), in);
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

// Every acquisition outcome that draws nothing: the interface sounds of the frame were taken all the
// same (the queue is empty), a timeout or a failed acquisition prints one line, an outdated or lost
// surface none.
TEST_F(FrameRender, AFrameThatCannotDrawHasStillTakenItsSounds) {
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
    UiMedia media{UiMedia::PathMap{}, UiMedia::PathMap{}};
    UiRuntime ui{&media};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.sounds = {UiSound{.kind = UiSound::Kind::hover, .name = ""}, UiSound{.kind = UiSound::Kind::named, .name = ""}};
        FrameInputs in = inputs(false);
        in.ui = &ui;
        in.media = &media;
        renderer::PreparedFrame frame = prepare_frame(r(), in);
        EXPECT_TRUE(ui.sounds.empty());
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
