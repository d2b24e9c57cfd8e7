// Small hostile documents for the collision meshes: a few hundred bytes
// that ask the physics for a triangle mesh far larger than its tree can be
// built in a moment. Opened as the browser opens them (a local file or a
// URL), drawn for a few frames: a collision mesh past the collision
// triangle limit is refused with one line on the "Errors" page, its
// instance has no shape and no body and still draws; one within the limit
// is built and charged to the mesh budget. The limit holds for each
// document on its own.
//
// The documents are those that stalled the browser, made smaller, with the
// limit lowered to match (here 4,096 triangles in place of 2^18):
//
//   cube    a cube of n x n x n segments          12 n^2 triangles
//   capped  a cube whose six faces are extruded
//           in k layers (CSelectAll, CPolygonExtrude)
//
//           +---+   each face: 4 k side quads and its cap,
//          /|  /|   so 6 (8 k + 2) = 48 k + 12 triangles
//         +---+ |
//         | +-|-+
//         |/  |/
//         +---+
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/app_gui.h"
#include "app/scene_loading.h"
#include "gui/view/view_group.h"
#include "gui/widgets/text_box.h"
#include "mesh/mesh.h"
#include "mesh/mesh_budget.h"
#include "node/document/resource_fetcher.h"
#include "node/document/scene_document.h"
#include "node/util/user_report.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/render_context.h"
#include "scene/physics/physical_render_instance.h"
#include "scene/scene.h"
#include "support/scene/scene_stand_ins.h"
#include "support/scripted_server.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kLimit = 4096;

// The scene holds the instance #10 (and #11 when two) of the mesh #5.
std::string document(const std::string& mesh_nodes, const char* shape, int instances = 1) {
  std::string text = "<orx>" + mesh_nodes + "<CScene id='1'><CCamera id='3' position='p(0,0,5)' />";
  for (int i = 0; i < instances; ++i)
    text += "<CPhysicalRenderInstance id='" + std::to_string(10 + i) + "' mesh='get_node_from_uid(5)'" + shape + " />";
  return text + "</CScene></orx>";
}
std::string cube(int segments) {
  const std::string n = std::to_string(segments);
  return "<CCubeGenerator id='5' x_segs='" + n + "' y_segs='" + n + "' z_segs='" + n + "' />";
}
std::string capped(int layers) {
  return "<CCubeGenerator id='2' /><CSelectAll id='4' mesh='get_node_from_uid(2)' />"
         "<CPolygonExtrude id='5' mesh='get_node_from_uid(4)' layer_count='" +
         std::to_string(layers) + "' />";
}
const char kTriangleMesh[] = " collision_mesh_type='6'";
const char kBox[] = "";

class CollisionMeshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_scene_classes();
    mesh_budget::set_collision_triangle_limit(kLimit);
    previous_timeout_ = CResourceFetcher::set_timeout_ms(5000);
    group_ = new CViewGroup(IntRect{0, 0, 400, 300});
    group_->AddRef();
    g_error_display = new CErrorDisplay();
    g_error_display->AddRef();
    group_->add_child(g_error_display);
    g_file_name_box = new CEditTextBox(IntRect{0, 0, 100, 20}, "", 1024);
    g_file_name_box->AddRef();
    ASSERT_EQ(platform::create_recording_device(32, 32, &device_), D3D_OK);
    context_ = std::make_unique<CRenderContext>(device_);
    take_notices();
  }
  void TearDown() override {
    mesh_budget::set_collision_triangle_limit(mesh_budget::kDefaultCollisionTriangleLimit);
    CResourceFetcher::set_timeout_ms(previous_timeout_);
    context_.reset();
    device_->Release();
    group_->Release();
    g_error_display->Release();
    g_error_display = nullptr;
    g_file_name_box->Release();
    g_file_name_box = nullptr;
    for (const fs::path& path : files_) fs::remove(path);
    clear_registry();
  }
  std::string file_with(const std::string& text) {
    files_.push_back(fs::temp_directory_path() /
                     ("halvren_collision_" + std::to_string(::getpid()) + "_" + std::to_string(files_.size()) + ".orx"));
    std::ofstream(files_.back()) << text;
    return files_.back().string();
  }
  // Loads the document, draws its scene for three frames and shows what
  // they refused.
  CSceneDocument* open_and_draw(const std::string& name) {
    CSceneDocument* document = load_scene_file(name.c_str());
    if (!document) return nullptr;
    auto* scene = dynamic_cast<CScene*>(document->find_node_by_uid(1));
    EXPECT_NE(scene, nullptr);
    for (int frame = 0; scene && frame < 3; ++frame) {
      scene->render(context_.get());
      show_notices();
    }
    return document;
  }
  static CPhysicalRenderInstance* instance(CSceneDocument* document, uint32_t uid) {
    return dynamic_cast<CPhysicalRenderInstance*>(document->find_node_by_uid(uid));
  }
  std::vector<std::string> refusals() const {
    std::vector<std::string> found;
    for (const std::string& line : g_error_display->lines())
      if (line.rfind("Mesh budget: ", 0) == 0) found.push_back(line.substr(0, line.find('\n')));
    return found;
  }
  std::string shown() const {
    std::string all;
    for (const std::string& line : g_error_display->lines()) all += "[" + line + "]";
    return all;
  }

  DWORD previous_timeout_ = 0;
  CViewGroup* group_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  std::unique_ptr<CRenderContext> context_;
  std::vector<fs::path> files_;
};

// The cube and the capped cube, with a triangle-mesh shape and with the
// default box, from a file and by URL: the triangle meshes are refused
// with their reason, the boxes are made, and everything draws.
TEST_F(CollisionMeshTest, HostileDocumentsRefuseTheirTriangleMeshesAndStillDraw) {
  struct Case {
    const char* name;
    std::string text;
    uint64_t triangles;  // of the mesh
    bool refused;
  };
  const Case cases[] = {
      {"cube, triangle mesh", document(cube(20), kTriangleMesh), 12 * 20 * 20, true},
      {"capped cube, triangle mesh", document(capped(100), kTriangleMesh), 48 * 100 + 12, true},
      {"cube, box", document(cube(20), kBox), 12 * 20 * 20, false},
      {"capped cube, box", document(capped(100), kBox), 48 * 100 + 12, false},
  };
  for (const Case& c : cases) {
    halvren_test::ScriptedServer server(halvren_test::replies_by_path({{"/hostile.orx", halvren_test::http_ok(c.text)}}));
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/hostile.orx";
    for (const std::string& name : {file_with(c.text), url}) {
      SCOPED_TRACE(std::string(c.name) + " from " + name);
      g_error_display->clear();
      CSceneDocument* document = open_and_draw(name);
      ASSERT_NE(document, nullptr) << shown();
      CPhysicalRenderInstance* body = instance(document, 10);
      ASSERT_NE(body, nullptr);
      EXPECT_EQ(static_cast<CMesh*>(document->find_node_by_uid(5)->get_output(0))->count_triangles(), c.triangles);
      EXPECT_NE(body->part().data().vertex_buffer(), nullptr) << "the drawing does not change";
      const std::vector<std::string> lines = refusals();
      if (c.refused) {
        ASSERT_EQ(lines.size(), 1u) << shown();
        EXPECT_EQ(lines[0], "Mesh budget: the collision mesh of CPhysicalRenderInstance #10 would take " +
                                std::to_string(c.triangles) + " collision triangles, past the limit of 4096 (0 in use); "
                                "it is not built.");
        EXPECT_EQ(body->get_geom(), nullptr);
        EXPECT_EQ(body->get_body(), nullptr);
        EXPECT_EQ(body->part().data().triangles().triangle_count(), 0u) << "nothing was built for the physics";
      } else {
        EXPECT_TRUE(lines.empty()) << shown();
        ASSERT_NE(body->get_geom(), nullptr);
        EXPECT_EQ(dGeomGetClass(body->get_geom()), dBoxClass);
        EXPECT_NE(body->get_body(), nullptr);
      }
      EXPECT_EQ(mesh_budget::collision_triangles_in_use(), 0u);
      EXPECT_EQ(mesh_budget::held(&body->part().data().triangles()), 0u);
      document->Release();
      EXPECT_EQ(mesh_budget::in_use(), 0u) << "everything charged goes with the document";
    }
  }
}

// A triangle mesh within the limit is built and charged: its list and the
// tree over it to the mesh budget, its triangles to the limit, until the
// its shape becomes another. A second instance of the same mesh, which would
// take the triangles in use past the limit, is refused, and its notice says
// how many are in use.
TEST_F(CollisionMeshTest, TriangleMeshesWithinTheLimitAreChargedAndTheirSumIsBounded) {
  const std::string text = document(cube(10), kTriangleMesh, 2);  // 1,200 triangles each
  mesh_budget::set_collision_triangle_limit(2000);
  CSceneDocument* document = open_and_draw(file_with(text));
  ASSERT_NE(document, nullptr) << shown();
  CPhysicalRenderInstance* first = instance(document, 10);
  CPhysicalRenderInstance* second = instance(document, 11);
  ASSERT_TRUE(first && second);
  const CMesh* mesh = static_cast<CMesh*>(document->find_node_by_uid(5)->get_output(0));
  ASSERT_EQ(mesh->count_triangles(), 1200u);

  ASSERT_NE(first->get_geom(), nullptr);
  EXPECT_EQ(dGeomGetClass(first->get_geom()), dTriMeshClass);
  const CTriangleList& triangles = first->part().data().triangles();
  EXPECT_EQ(triangles.triangle_count(), 1200u);
  EXPECT_EQ(mesh_budget::held(&triangles), collision_mesh_bytes(mesh->get_vertex_count(), 1200));
  // The list, the library's tree at its peak, and the box tree the step
  // counts with (what it holds is within what is charged for it) with the
  // boxes it is built from.
  EXPECT_EQ(collision_mesh_bytes(mesh->get_vertex_count(), 1200),
            mesh->get_vertex_count() * 12u + 1200u * (12 + 136) + BoxTree::bytes_for(1200) +
                1200u * sizeof(TreeBox));
  ASSERT_NE(first->mesh_shape(), nullptr);
  EXPECT_LE(first->mesh_shape()->tree.bytes(), BoxTree::bytes_for(1200));
  EXPECT_EQ(mesh_budget::collision_triangles_held(&triangles), 1200u);

  EXPECT_EQ(second->get_geom(), nullptr);
  EXPECT_EQ(second->get_body(), nullptr);
  const std::vector<std::string> lines = refusals();
  ASSERT_EQ(lines.size(), 1u) << shown();
  EXPECT_EQ(lines[0],
            "Mesh budget: the collision mesh of CPhysicalRenderInstance #11 would take 1200 collision triangles, "
            "past the limit of 2000 (1200 in use); it is not built.");
  EXPECT_EQ(mesh_budget::collision_triangles_in_use(), 1200u);

  // A box in its place holds nothing for the triangles.
  const int32_t box = 1;
  first->set_collision_mesh_type(&box);
  first->part().mesh_listener()->on_input_changed(nullptr, 0x01);
  first->render(context_.get());
  ASSERT_NE(first->get_geom(), nullptr);
  EXPECT_EQ(dGeomGetClass(first->get_geom()), dBoxClass);
  EXPECT_EQ(mesh_budget::held(&triangles), 0u);
  EXPECT_EQ(mesh_budget::collision_triangles_in_use(), 0u);

  document->Release();
  EXPECT_EQ(mesh_budget::in_use(), 0u);
  EXPECT_EQ(mesh_budget::collision_triangles_in_use(), 0u);
}

// The limit holds per document: a document opened beside another gets the
// collision meshes it gets alone (here its first instance's mesh, its
// second refused at its own limit), however many triangles the other holds.
TEST_F(CollisionMeshTest, TheSecondDocumentsCollisionMeshesDoNotDependOnTheFirst) {
  mesh_budget::set_collision_triangle_limit(2000);
  const std::string two = file_with(document(cube(10), kTriangleMesh, 2));  // 1,200 triangles each
  const auto outcome = [&](CSceneDocument* document) {
    return std::make_tuple(instance(document, 10)->get_geom() != nullptr,
                           instance(document, 11)->get_geom() != nullptr, refusals());
  };
  CSceneDocument* alone = open_and_draw(two);
  ASSERT_NE(alone, nullptr) << shown();
  const auto expected = outcome(alone);
  EXPECT_EQ(std::get<2>(expected).size(), 1u) << shown();
  alone->Release();

  CSceneDocument* first = open_and_draw(file_with(document(cube(10), kTriangleMesh)));
  ASSERT_NE(first, nullptr) << shown();
  ASSERT_NE(instance(first, 10)->get_geom(), nullptr);
  CSceneDocument* second = open_and_draw(two);
  ASSERT_NE(second, nullptr) << shown();
  EXPECT_EQ(outcome(second), expected) << shown();
  EXPECT_EQ(mesh_budget::collision_triangles_in_use(), 2400u);
  EXPECT_NE(instance(first, 10)->get_geom(), nullptr) << "the first keeps its own";

  first->Release();
  second->Release();
  EXPECT_EQ(mesh_budget::collision_triangles_in_use(), 0u);
  EXPECT_EQ(mesh_budget::in_use(), 0u);
}

// A triangle mesh whose bytes would pass the mesh budget is refused by the
// budget: loaded once to learn what the document holds, then again with a
// budget that keeps everything but the triangle mesh.
TEST_F(CollisionMeshTest, ATriangleMeshPastTheBudgetIsRefused) {
  const std::string name = file_with(document(cube(10), kTriangleMesh));
  uint64_t limit = 0;
  {
    CSceneDocument* document = open_and_draw(name);
    ASSERT_NE(document, nullptr) << shown();
    CPhysicalRenderInstance* body = instance(document, 10);
    ASSERT_NE(body, nullptr);
    ASSERT_NE(body->get_geom(), nullptr);
    const uint64_t triangles = mesh_budget::held(&body->part().data().triangles());
    ASSERT_GT(triangles, 1200u * 136);
    limit = mesh_budget::in_use() - triangles / 2;
    document->Release();
  }
  mesh_budget::set_limit(limit);
  CSceneDocument* document = open_and_draw(name);
  mesh_budget::set_limit(mesh_budget::kDefaultMeshBudget);
  ASSERT_NE(document, nullptr) << shown();
  CPhysicalRenderInstance* body = instance(document, 10);
  EXPECT_EQ(body->get_geom(), nullptr);
  EXPECT_EQ(body->get_body(), nullptr);
  EXPECT_NE(body->part().data().vertex_buffer(), nullptr);
  const std::vector<std::string> lines = refusals();
  ASSERT_EQ(lines.size(), 1u) << shown();
  EXPECT_EQ(lines[0].find("Mesh budget: the collision mesh of CPhysicalRenderInstance #10 would take 0.2 MiB, past the "
                          "budget of"),
            0u)
      << lines[0];
  EXPECT_EQ(mesh_budget::collision_triangles_in_use(), 0u);
  document->Release();
  EXPECT_EQ(mesh_budget::in_use(), 0u);
}

}  // namespace
