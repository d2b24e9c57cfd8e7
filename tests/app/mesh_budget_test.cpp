// A document past the mesh budget: the meshes past it are not built, the
// rest of the document loads and draws, and each refusal shows once on the
// "Errors" page, however many frames try again.
//
//   small: a cube and one instance            (always built)
//   big:   a 300 x 300 grid and two instances (360,000 corners: about
//          15 MiB of mesh, and 27 MiB of drawing buffers shared by both)
//
// With 8 MiB the grid generator itself is refused; with 32 MiB its mesh is
// built and its drawing buffers are refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/app_gui.h"
#include "app/scene_loading.h"
#include "gui/view/view_group.h"
#include "mesh/mesh_budget.h"
#include "mesh/mesh.h"
#include "mesh/mesh_classes.h"
#include "mesh/producers/mesh_producer.h"
#include "node/document/scene_document.h"
#include "node/registry/class_registry.h"
#include "node/registry/registered_classes.h"
#include "node/util/user_report.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/render_classes.h"
#include "render/render_context.h"
#include "scene/render_objects/render_instance.h"
#include "scene/scene.h"
#include "scene/scene_classes.h"
#include "support/scene/scene_stand_ins.h"

namespace fs = std::filesystem;

namespace {

const char kDocument[] =
    "<orx><CCubeGenerator id='2' name='small' /><CGridGenerator id='3' name='big' x_segs='300' y_segs='300' />"
    "<CScene id='1'>"
    "<CRenderInstance id='10' name='small one' mesh='get_node_from_uid(2)' />"
    "<CRenderInstance id='11' name='big one' mesh='get_node_from_uid(3)' />"
    "<CRenderInstance id='12' name='big two' mesh='get_node_from_uid(3)' position='p(2,0,0)' />"
    "</CScene></orx>";

class MeshBudgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_scene_classes();
    path_ = fs::temp_directory_path() / ("halvren_budget_" + std::to_string(::getpid()) + ".orx");
    std::ofstream(path_) << kDocument;
    group_ = new CViewGroup(IntRect{0, 0, 400, 300});
    group_->AddRef();
    g_error_display = new CErrorDisplay();
    g_error_display->AddRef();
    group_->add_child(g_error_display);
    ASSERT_EQ(platform::create_recording_device(32, 32, &device_), D3D_OK);
    context_ = std::make_unique<CRenderContext>(device_);
    take_notices();
  }
  void TearDown() override {
    mesh_budget::set_limit(mesh_budget::kDefaultMeshBudget);
    context_.reset();
    device_->Release();
    group_->Release();
    g_error_display->Release();
    g_error_display = nullptr;
    clear_registry();
    fs::remove(path_);
  }
  // The grid document's scene (#1), grid producer (#3) and the instance
  // drawing it alone (#11), freshly loaded.
  struct GridNodes {
    CSceneDocument* document = nullptr;
    CScene* scene = nullptr;
    CMeshProducer* grid = nullptr;
    CRenderInstance* big = nullptr;
  };
  void load_grid(GridNodes& out) {
    out.document = load_scene_file(path_.c_str());
    ASSERT_NE(out.document, nullptr);
    out.scene = dynamic_cast<CScene*>(out.document->find_node_by_uid(1));
    out.grid = dynamic_cast<CMeshProducer*>(out.document->find_node_by_uid(3));
    out.big = dynamic_cast<CRenderInstance*>(out.document->find_node_by_uid(11));
    ASSERT_TRUE(out.scene && out.grid && out.big);
  }
  std::vector<std::string> refusals() const {
    std::vector<std::string> found;
    for (const std::string& line : g_error_display->lines())
      if (line.rfind("Mesh budget: ", 0) == 0) found.push_back(line);
    return found;
  }

  fs::path path_;
  CViewGroup* group_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
};

TEST_F(MeshBudgetTest, MeshesPastTheBudgetAreRefusedOnceAndTheRestDraws) {
  struct Case {
    uint64_t limit;
    const char* refused;  // a piece of the one refusal line
  };
  const Case cases[] = {{8 * mesh_budget::kMiB, "CGridGenerator 'big' #3"},
                        {32 * mesh_budget::kMiB, "the drawing buffers of CRenderInstance 'big one' #11"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    mesh_budget::set_limit(c.limit);
    CSceneDocument* document = load_scene_file(path_.c_str());
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(g_error_display->lines().empty()) << "the load itself went well";
    auto* scene = dynamic_cast<CScene*>(document->find_node_by_uid(1));
    ASSERT_NE(scene, nullptr);
    for (int frame = 0; frame < 3; ++frame) {
      scene->render(context_.get());
      show_notices();
    }
    const std::vector<std::string> lines = refusals();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.refused), std::string::npos) << lines[0];
    EXPECT_LE(mesh_budget::in_use(), c.limit);

    auto* small = dynamic_cast<CRenderInstance*>(document->find_node_by_uid(10));
    auto* big = dynamic_cast<CRenderInstance*>(document->find_node_by_uid(12));
    ASSERT_TRUE(small && big);
    EXPECT_NE(small->part().data().vertex_buffer(), nullptr) << "the rest of the document draws";
    EXPECT_EQ(big->part().data().vertex_buffer(), nullptr);
    document->Release();
    EXPECT_EQ(mesh_budget::in_use(), 0u) << "everything charged goes with the document";
  }
}

// The smooth normals a drawing adds to its mesh count once, beside the
// mesh and the buffers (the producer leaves them out of its charge, also
// when a rebuild finds them on its mesh), and must fit the budget with the
// buffers: a budget that holds the grid's mesh and its buffers but not their
// normals refuses the buffers, and the refused build leaves no normals
// behind on the mesh uncharged.
TEST_F(MeshBudgetTest, NormalsTheDrawingAddsMustFitWithItsBuffers) {
  uint64_t others = 0, mesh_bytes = 0, drawing = 0, normals = 0;
  {
    GridNodes first;
    ASSERT_NO_FATAL_FAILURE(load_grid(first));
    CMeshProducer* grid = first.grid;
    CRenderInstance* big = first.big;
    first.scene->render(context_.get());
    auto* mesh = static_cast<CMesh*>(grid->get_output(0));
    ASSERT_NE(big->part().data().shared(), nullptr);
    mesh_bytes = mesh_budget::held(grid);
    drawing = mesh_budget::held(big->part().data().shared());
    normals = mesh->get_memory_size() - mesh_bytes;
    others = mesh_budget::in_use() - mesh_bytes - drawing - normals;
    ASSERT_NE(mesh->smooth_normals.get(), nullptr);
    ASSERT_GT(normals, 0u);
    ASSERT_EQ(normals, mesh->get_smooth_normal_memory_size());
    ASSERT_GT(drawing, normals);
    const uint64_t in_use = mesh_budget::in_use();
    grid->mark_dirty(mesh_change::kRebuild);
    first.scene->render(context_.get());
    EXPECT_EQ(mesh_budget::in_use(), in_use) << "a rebuild charges the same again";
    first.document->Release();
  }
  const uint64_t limit = others + mesh_bytes + drawing - normals / 2;
  mesh_budget::set_limit(limit);
  GridNodes limited;
  ASSERT_NO_FATAL_FAILURE(load_grid(limited));
  CMeshProducer* grid = limited.grid;
  CRenderInstance* big = limited.big;
  for (int frame = 0; frame < 3; ++frame) {
    limited.scene->render(context_.get());
    show_notices();
  }
  const std::vector<std::string> lines = refusals();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("the drawing buffers of CRenderInstance 'big one' #11"), std::string::npos) << lines[0];
  EXPECT_LE(mesh_budget::in_use(), limit);
  EXPECT_EQ(big->part().data().vertex_buffer(), nullptr);
  auto* mesh = static_cast<CMesh*>(grid->get_output(0));
  EXPECT_EQ(mesh->smooth_normals.get(), nullptr);
  EXPECT_EQ(mesh->get_memory_size(), mesh_budget::held(grid)) << "what the mesh holds is what its producer is charged";
  limited.document->Release();
}

}  // namespace
