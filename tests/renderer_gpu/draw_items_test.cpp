// The world's draw items on a real device: instance growth, shadow-only items, map batches behind the
// occlusion grid, skinned copies uploaded only on change and dropped when unused, and the interface
// texture cache.
#include "renderer/draw_items.h"

#include "occlusion/occlusion_buffer.h"
#include "renderer/scene.h"
#include "renderer/ui_quads.h"
#include "tests/renderer_gpu/frame_fixture.h"
#include "ui/media/image.h"

#include <glm/gtc/matrix_transform.hpp>

namespace korvale {
namespace {

using testing::add_object;

// Builds draw items from a small scene, uploads them as instances and checks their order, culling
// and the life of cached copies. The fixture puts a triangle in mesh slot 0 and makes a cull view
// from a camera at the origin looking down negative z. Tests add objects or poses, build the items
// and, where batches matter, hand them to the instance upload. Cached copies age by the renderer's
// frame counter, which the tests advance by hand.
class DrawItemTest : public testing::FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        // A fatal failure in the base SetUp returns only from there; going on would use a renderer
        // that may not exist.
        if (HasFatalFailure()) return;
        scene_.environment.fog_start = 100.0f;
        scene_.environment.fog_end = 500.0f;
        scene_.far_plane = 600.0f;
        auto gm = GpuMesh::upload(r(), triangle());
        ASSERT_TRUE(gm.ok()) << gm.error();
        r().set_gpu_mesh(0, std::move(gm.value()));
        scene_.camera = {.eye = {0, 0, 0}, .look_at = {0, 0, -1}, .fov = 60.0f};
        const Mat4 vp = Camera::view_projection(scene_.camera, 640.0f / 360.0f, 600.0f);
        // Made once, from the camera as it is here: a test that moves scene_.camera later has to
        // make view_ again. The 600 matches the scene's far plane.
        view_ = CullView::make(vp, scene_.camera.eye, scene_.environment, scene_.camera.fov, 360);
    }
    void TearDown() override {
        // Looked at before the base teardown, while the fixture is still whole. The streamed
        // front() is evaluated only on failure, when the list is not empty.
        EXPECT_TRUE(messages_.empty()) << messages_.front();
        FrameTest::TearDown();
    }
    static MeshData triangle() {
        return {.vertices = {{.position = {0, 0, 0}}, {.position = {1, 0, 0}}, {.position = {0, 1, 0}}},
                .indices = {0, 1, 2}};
    }
    DrawItems build() { return renderer::build_draw_items(r(), scene_, view_); }

    renderer::Scene scene_;
    CullView view_;
};

TEST_F(DrawItemTest, NoItemsWriteNothingAnd1025GrowTheInstancesTo2048) {
    DrawItems none = build();
    EXPECT_TRUE(none.items.empty());
    // A Status tests true when it holds an error, so ASSERT_FALSE asserts that the upload
    // succeeded.
    ASSERT_FALSE(renderer::upload_instances(r(), none));
    EXPECT_TRUE(r().draw_batches.empty());
    EXPECT_TRUE(r().instances.matrices.empty());
    for (int i = 0; i < 1025; ++i) {
        // Layers of 10 by 10 going away from the camera, all inside the view so that none is
        // culled. The last, i = 1024, lands at x -1, y -3, z -30.
        add_object(scene_, 0,
                   glm::translate(Mat4(1.0f), Vec3(float(i % 10) - 5.0f, float(i / 10 % 10) - 5.0f,
                                                   -20.0f - float(i / 100))));
    }
    DrawItems many = build();
    EXPECT_EQ(many.items.size(), 1025u);
    ASSERT_FALSE(renderer::upload_instances(r(), many));
    // 1025 is one more than 1024, so the capacity is the next power of two.
    EXPECT_EQ(r().instances.capacity, 2048u);
    ASSERT_EQ(r().draw_batches.size(), 1u);  // one mesh: one instanced draw
    EXPECT_EQ(r().draw_batches[0].end_instance, 1025u);
}

TEST_F(DrawItemTest, ShadowOnlyItemsComeAfterTheSeenOnes) {
    // Behind the camera and added with a last argument of false, which makes it shadow-only. It is
    // added first, so the order of the items cannot simply follow the order of adding.
    const std::uint32_t behind = add_object(scene_, 0, glm::translate(Mat4(1.0f), Vec3(0, 0, 3)), false);
    const std::uint32_t ahead = add_object(scene_, 0, glm::translate(Mat4(1.0f), Vec3(0, 0, -5)));
    const DrawItems l = build();
    ASSERT_EQ(l.items.size(), 2u);
    EXPECT_EQ(l.seen_count, 1u);  // the shadow-only item is not drawn by the scene pass
    // Maps an object to the indices of its items. Seen items fill the indices below seen_count and
    // the shadow-only ones follow.
    EXPECT_EQ(l.object_items[ahead], (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(l.object_items[behind], (std::vector<std::uint32_t>{1}));
    ASSERT_FALSE(renderer::upload_instances(r(), l));
    // by_item gives the instance that holds an item's matrix.
    EXPECT_EQ(r().instances.by_item[1], 1u);
}

TEST_F(DrawItemTest, MeshesDrawInTheOrderOfTheirFirstItemWithTheirInstancesInItemOrder) {
    for (std::uint32_t slot : {1u, 2u}) {
        auto gm = GpuMesh::upload(r(), triangle());
        ASSERT_TRUE(gm.ok()) << gm.error();
        r().set_gpu_mesh(slot, std::move(gm.value()));
    }
    // Slots 2, 0, 2, 1, 0, 2 at z -10, -11, ...; the last one is shadow-only.
    const std::uint32_t slots[] = {2, 0, 2, 1, 0, 2};
    // The last object, k = 5, gets false and so is the shadow-only one.
    for (std::size_t k = 0; k < std::size(slots); ++k)
        add_object(scene_, slots[k], glm::translate(Mat4(1.0f), Vec3(0, 0, -10.0f - float(k))), k + 1 < std::size(slots));
    const DrawItems l = build();
    ASSERT_EQ(l.items.size(), 6u);
    ASSERT_FALSE(renderer::upload_instances(r(), l));
    struct Want {
        std::uint32_t slot, first_instance, end_instance;
        std::uint64_t first_item;
    };
    // Slot 2 has items 0 and 2, slot 0 has items 1 and 4, slot 1 has item 3, and the end of a
    // range is exclusive. Item 5 also uses slot 2 but is in no batch, since it is only for
    // shadows.
    const Want want[] = {{2, 0, 2, 0}, {0, 2, 4, 1}, {1, 4, 5, 3}};
    ASSERT_EQ(r().draw_batches.size(), std::size(want));
    for (std::size_t g = 0; g < std::size(want); ++g) {
        SCOPED_TRACE(g);
        EXPECT_EQ(r().draw_batches[g].mesh, renderer::MeshRef::of_slot(want[g].slot));
        EXPECT_EQ(r().draw_batches[g].first_instance, want[g].first_instance);
        EXPECT_EQ(r().draw_batches[g].end_instance, want[g].end_instance);
        EXPECT_EQ(r().draw_batches[g].first_item, want[g].first_item);
    }
    // Grouping by mesh reorders the instances: item 1 goes to instance 2, behind both items of
    // slot 2, and item 2 goes to instance 1. Shadow-only item 5 comes after all the batches.
    EXPECT_EQ(r().instances.by_item, (std::vector<std::uint32_t>{0, 2, 1, 4, 3, 5}));
    for (std::size_t k = 0; k < l.items.size(); ++k)
        EXPECT_EQ(r().instances.matrices[r().instances.by_item[k]][3].z, -10.0f - float(k)) << k;
}

TEST_F(DrawItemTest, SkinnedInstancesUploadOnChangeAndGoWhenUnused) {
    // A one-joint skinned mesh in slot 1, posed by two objects.
    auto skeleton = std::make_shared<Skeleton>();
    skeleton->joints.push_back(Joint{.name = "root"});
    // All three vertices follow joint 0 with full weight.
    skeleton->skin.assign(3, VertexSkin{{0, 0, 0, 0}, {1, 0, 0, 0}});
    auto render = std::make_shared<MeshRender>();
    render->vertices = triangle().vertices;
    render->indices = {0, 1, 2};
    render->skeleton = skeleton;
    Pose pose = Skeleton::rest_pose(skeleton->joints);
    // Rebuilds the poses from the current value of pose, so it must be called again after pose
    // changes for a build to see it.
    const auto posed = [&] {
        scene_.poses.clear();
        for (std::uint32_t object : {0u, 1u}) {
            const Mat4 at = glm::translate(Mat4(1.0f), Vec3(2.0f * float(object), 0, -5));
            scene_.poses.push_back({.pose_index = 0,
                                    .object = object,
                                    .mesh = 1,
                                    .matrix = at,
                                    .skin_matrices = Skeleton::skin_matrices(
                                        skeleton->joints, Skeleton::model_matrices(skeleton->joints, pose)),
                                    .render = render});
        }
    };
    // Filled in by hand, one entry per posed object, because these objects are not made with
    // add_object.
    scene_.object_seen = {1, 1};
    posed();
    DrawItems l = build();
    EXPECT_EQ(r().skinned_instances.size(), 2u);  // one per object, the same mesh slot
    ASSERT_EQ(l.items.size(), 2u);
    // Both objects use slot 1, yet each draws its own skinned copy, so the mesh references differ.
    EXPECT_NE(l.items[0].mesh, l.items[1].mesh);
    // A copy, not a reference: later builds may rewrite the cached matrices, and the comparisons
    // need the old ones.
    const auto written = r().skinned_instances.begin()->second.skin_matrices;
    EXPECT_EQ(written.size(), 1u);
    // Unchanged: the cached matrices stay; a new pose rewrites them.
    l = build();
    EXPECT_EQ(r().skinned_instances.begin()->second.skin_matrices, written);
    pose.joints[0].translation = {0, 1, 0};
    posed();
    l = build();
    EXPECT_NE(r().skinned_instances.begin()->second.skin_matrices, written);
    // Out of view for 300 frames: the instances go.
    scene_.poses.clear();
    scene_.object_seen = {0, 0};
    // Unused copies are dropped during a build, so one runs for every frame counted. An age of 299
    // still keeps them; the build at 300 drops both.
    for (int i = 0; i < 299; ++i) {
        r().frame_counter += 1;
        (void)build();
    }
    EXPECT_EQ(r().skinned_instances.size(), 2u);
    r().frame_counter += 1;
    (void)build();
    EXPECT_TRUE(r().skinned_instances.empty());
}

TEST_F(DrawItemTest, InterfaceTexturesAreMadeOnceAndGoAfter300Frames) {
    // Two by two pixels of four bytes each, hence 16 bytes.
    auto image = std::make_shared<BakedImage>(BakedImage{std::vector<std::uint8_t>(16, 255), 2, 2});
    UiQuad q;
    q.texture = image;
    const std::vector<UiQuad> quads = {q, q};
    update_ui_textures(r(), quads, {});
    // Both quads point to the same image, so they share one texture.
    ASSERT_EQ(r().ui_textures.size(), 1u);
    EXPECT_EQ(r().ui_textures.begin()->second.image.get(), image.get());
    // The age comes from the counter and not from the number of calls, so it can jump. At 299 the
    // texture stays and at 300 it goes, as no quad has used it since.
    r().frame_counter += 299;
    update_ui_textures(r(), {}, {});
    EXPECT_EQ(r().ui_textures.size(), 1u);
    r().frame_counter += 1;
    update_ui_textures(r(), {}, {});
    EXPECT_TRUE(r().ui_textures.empty());
}

TEST_F(DrawItemTest, TheOcclusionGridHidesMapBatchesBehindIt) {
    // The same matrix that SetUp gave view_, so the grid and the culling agree on where things
    // are.
    const Mat4 vp = Camera::view_projection(scene_.camera, 640.0f / 360.0f, 600.0f);
    OcclusionBuffer grid = OcclusionBuffer::make(vp, 640, 360);
    // A wall 10 m ahead over the whole view.
    const auto at = [&](float x, float y) { return glm::vec4(x * 10.0f, y * 10.0f, 0.0f, 10.0f); };
    // Divided by w, the corners are (-1, -1), (3, -1) and (-1, 3), so this one triangle covers the
    // whole view from -1 to 1. The w of 10 is its distance.
    grid.draw_triangle(at(-1, -1), at(3, -1), at(-1, 3));
    scene_.occlusion = std::move(grid);
    (void)add_object(scene_, 0, glm::translate(Mat4(1.0f), Vec3(0.5f, 0, -5)));
    (void)add_object(scene_, 0, glm::translate(Mat4(1.0f), Vec3(-0.5f, 0, -30)),
                     false);  // a shadow candidate behind it
    auto gm = GpuMesh::upload(r(), triangle());
    ASSERT_TRUE(gm.ok());
    // The nearest point of this sphere is 35 m ahead, well behind the wall at 10 m.
    r().map_batches.push_back({.mesh = std::move(gm.value()), .centre = {0, 0, -40}, .radius = 5.0f});
    const DrawItems lists = build();
    EXPECT_EQ(lists.seen_count, 1u);  // no map batch: it is behind the wall too
    // The object at 5 m stands before the wall and is seen. The one at 30 m stays in the list as a
    // shadow-only item, though the wall hides it from the camera.
    EXPECT_EQ(lists.items.size(), 2u);
}

}  // namespace
}  // namespace korvale
