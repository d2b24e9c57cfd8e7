// Hostile documents of chained links, loaded as the shell loads them and
// drawn with the real classes: long chains load and draw without recursion
// (on a thread whose small stack a recursion through them would overflow),
// loops and chains past the depth limit lose their closing or deepest link
// with a line on the "Errors" page saying why, and a binary document's
// refused links are named there too.
//
//   mesh chain      cube <- CSelectAll <- CTranslate <- ... <- CRenderInstance
//   material chain  lit <- CCombinationMaterial <- ... <- cube's material
//   mesh loop       CTranslate 'a' <-> CTranslate 'b' <- CRenderInstance
//   self link       CTranslate 'a' <- itself
//   list chain      CList <- CListView <- ... <- CListView  (limit lowered)
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_classes.h"
#include "app/app_gui.h"
#include "app/scene_loading.h"
#include "gui/view/view_group.h"
#include "mesh/mesh.h"
#include "node/document/link_chains.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "node/ports.h"
#include "node/util/user_report.h"
#include "platform/d3d9/d3d9_recording.h"
#include "render/render_context.h"
#include "scene/render_objects/render_instance.h"
#include "scene/scene.h"
#include "support/scene/scene_stand_ins.h"
#include "support/small_stack.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

namespace {

constexpr int kChain = 3000;

// UIDs: the cube 2 (all of it selected by 4), the chain from 100, the
// scene 1 and its instance 10.
std::string mesh_chain() {
  std::string text = "<orx><CCubeGenerator id='2' /><CSelectAll id='4' mesh='get_node_from_uid(2)' />";
  std::string source = "4";
  for (int i = 0; i < kChain; ++i) {
    const std::string uid = std::to_string(100 + i);
    text +=
        "<CTranslate id='" + uid + "' mesh='get_node_from_uid(" + source + ")' translate='p(0,0,0.01)' />";
    source = uid;
  }
  return text + "<CScene id='1'><CRenderInstance id='10' mesh='get_node_from_uid(" + source +
         ")' /></CScene></orx>";
}

std::string material_chain() {
  std::string text = "<orx><CSimpleLitMaterial id='3' />";
  std::string source = "3";
  for (int i = 0; i < kChain; ++i) {
    const std::string uid = std::to_string(100 + i);
    text += "<CCombinationMaterial id='" + uid + "' material_1='get_node_from_uid(" + source + ")' />";
    source = uid;
  }
  return text + "<CCubeGenerator id='2' material='get_node_from_uid(" + source +
         ")' /><CScene id='1'><CRenderInstance id='10' mesh='get_node_from_uid(2)' /></CScene></orx>";
}

std::string list_chain(int views) {
  std::string text = "<orx><CList id='3'><CListElem name='a' /></CList><CViewGroup id='4'>";
  std::string source = "get_node_from_uid(3).list";
  for (int i = 0; i < views; ++i) {
    const std::string uid = std::to_string(100 + i);
    text += "<CListView id='" + uid + "' list='" + source + "' />";
    source = "get_node_from_uid(" + uid + ").list";
  }
  return text + "</CViewGroup></orx>";
}

const char kMeshLoop[] =
    "<orx><CCubeGenerator id='3' /><CTranslate id='1' name='a' mesh='get_node_from_uid(2)' />"
    "<CTranslate id='2' name='b' mesh='get_node_from_uid(1)' />"
    "<CScene id='5'><CRenderInstance id='10' mesh='get_node_from_uid(1)' /></CScene></orx>";
const char kSelfLink[] =
    "<orx><CTranslate id='1' name='a' mesh='get_node_from_uid(1)' />"
    "<CScene id='5'><CRenderInstance id='10' mesh='get_node_from_uid(1)' /></CScene></orx>";

const char kLoopWhy[] =
    "A loop has no start to build from, so nothing comes through it, which is why it draws nothing.";

class LinkChainsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_registry();
    register_program_classes();  // the list views too
    group_ = new CViewGroup(IntRect{0, 0, 400, 300});
    group_->AddRef();
    g_error_display = new CErrorDisplay();
    g_error_display->AddRef();
    group_->add_child(g_error_display);
    take_notices();
  }
  void TearDown() override {
    set_max_link_depth(0);
    group_->Release();
    g_error_display->Release();
    g_error_display = nullptr;
    clear_registry();
    for (const fs::path& path : paths_) fs::remove(path);
  }
  fs::path write(const std::string& text, const char* extension = ".orx") {
    paths_.push_back(fs::temp_directory_path() / ("halvren_chains_" + std::to_string(::getpid()) + "_" +
                                                  std::to_string(paths_.size()) + extension));
    std::ofstream(paths_.back(), std::ios::binary) << text;
    return paths_.back();
  }
  // The page after the load and two frames of the scene with UID scene_uid
  // (none: no scene), all on a small stack. The device draws only on the
  // thread that made it: it is made there.
  std::vector<std::string> load_and_draw(const fs::path& path, uint32_t scene_uid, CSceneDocument** kept) {
    CSceneDocument* document = nullptr;
    EXPECT_TRUE(run_on_small_stack(kSmallStack, [&] {
      document = load_scene_file(path.c_str());
      if (!document) return;
      auto* scene = dynamic_cast<CScene*>(document->find_node_by_uid(scene_uid));
      IDirect3DDevice9* device = nullptr;
      if (!scene || platform::create_recording_device(32, 32, &device) != D3D_OK) return;
      {
        CRenderContext context(device);
        for (int frame = 0; frame < 2; ++frame) scene->render(&context);
      }
      device->Release();
    }));
    show_notices();
    *kept = document;
    return g_error_display->lines();
  }
  // The vertex buffer the instance with UID 10 drew from (null: it drew
  // nothing).
  static const void* drawn(CSceneDocument* document) {
    auto* instance = dynamic_cast<CRenderInstance*>(document->find_node_by_uid(10));
    return instance ? instance->part().data().vertex_buffer() : nullptr;
  }
  // Runs work and then releases the document, on the small stack.
  void release(CSceneDocument* document) {
    EXPECT_TRUE(run_on_small_stack(kSmallStack, [&] { document->Release(); }));
  }

  std::vector<fs::path> paths_;
  CViewGroup* group_ = nullptr;
};

TEST_F(LinkChainsTest, LongChainsLoadAndDraw) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {{"mesh chain", mesh_chain()}, {"material chain", material_chain()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CSceneDocument* document = nullptr;
    EXPECT_TRUE(load_and_draw(write(c.text), 1, &document).empty());
    ASSERT_NE(document, nullptr);
    EXPECT_NE(drawn(document), nullptr);
    release(document);
  }
  // The end of the mesh chain is the cube, moved by every link.
  CSceneDocument* document = nullptr;
  load_and_draw(write(mesh_chain()), 1, &document);
  ASSERT_NE(document, nullptr);
  auto* cube = static_cast<CMesh*>(document->find_node_by_uid(2)->get_output(0));
  auto* end = static_cast<CMesh*>(document->find_node_by_uid(100 + kChain - 1)->get_output(0));
  ASSERT_EQ(end->get_vertex_count(), cube->get_vertex_count());
  EXPECT_NEAR((*end->positions)[0].z - (*cube->positions)[0].z, kChain * 0.01f, 0.05f);
  release(document);
}

TEST_F(LinkChainsTest, LoopsAndChainsPastTheLimitAreRefusedOnTheErrorsPage) {
  struct Case {
    const char* name;
    std::string text;
    uint32_t scene;
    std::vector<std::string> pieces;  // of the one line that says why
  };
  const Case cases[] = {
      {"mesh loop",
       kMeshLoop,
       5,
       {"a loop of links: CTranslate 'a' #1 takes \"mesh\" from CTranslate 'b' #2, which takes \"mesh\" from "
        "CTranslate 'a' #1 again. ",
        kLoopWhy, "The link into \"mesh\" of CTranslate 'b' #2 is refused."}},
      {"self link",
       kSelfLink,
       5,
       {"a loop of links: CTranslate 'a' #1 takes \"mesh\" from its own output. ", kLoopWhy}},
      // The list views refuse the link as they make it, the document's
      // check finds nothing left past the limit.
      {"list chain past the limit",
       list_chain(15),
       0,
       {"A list link into CListView #110 is refused: the lists behind it are chained more than 10 links "
        "deep."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_max_link_depth(10);
    CSceneDocument* document = nullptr;
    const std::vector<std::string> lines = load_and_draw(write(c.text), c.scene, &document);
    ASSERT_NE(document, nullptr);
    std::vector<std::string> why;
    for (const std::string& line : lines)
      if (line.find("loop") != std::string::npos || line.find("refused") != std::string::npos)
        why.push_back(line);
    ASSERT_EQ(why.size(), 1u) << (lines.empty() ? "" : lines.front());
    for (const std::string& piece : c.pieces) EXPECT_NE(why[0].find(piece), std::string::npos) << why[0];
    if (c.scene) EXPECT_EQ(drawn(document), nullptr);
    release(document);
  }
}

// A chain of list views past the limit built by hand, the document's check
// alone refusing it: the list views' own check sees only links as they are
// made, in whatever order.
TEST_F(LinkChainsTest, DocumentCheckRefusesWhatTheLinkTimeCheckCannotSee) {
  std::string text = "<orx><CList id='3'><CListElem name='a' /></CList><CViewGroup id='4'>";
  // Made last first: each view's link is made before the one upstream of it.
  for (int i = 14; i >= 0; --i)
    text += "<CListView id='" + std::to_string(100 + i) + "' list='get_node_from_uid(" +
            (i == 0 ? std::string("3") : std::to_string(99 + i)) + ").list' />";
  text += "</CViewGroup></orx>";
  set_max_link_depth(10);
  CSceneDocument* document = nullptr;
  const std::vector<std::string> lines = load_and_draw(write(text), 0, &document);
  ASSERT_NE(document, nullptr);
  size_t refused = 0;
  for (const std::string& line : lines)
    if (line.find("11 links down a chain; chains deeper than 10 links are not followed") !=
        std::string::npos) {
      EXPECT_NE(line.find("CListView #110 takes \"list\" from CListView #109"), std::string::npos) << line;
      ++refused;
    }
  EXPECT_EQ(refused, 1u);
  release(document);
}

// The refused links of a loop and of a chain past the limit are written
// back into the saved document as they were read, and the reopened copy
// refuses them again with the same lines: the saved text loses nothing.
TEST_F(LinkChainsTest, RefusedLinksAreSavedAsReadAndRefusedAgain) {
  // A mesh loop, and list views whose chain only the document's check sees
  // (made last first) and refuses at #110.
  std::string text =
      "<orx><CCubeGenerator id='3' /><CTranslate id='1' name='a' mesh='get_node_from_uid(2)' />"
      "<CTranslate id='2' name='b' mesh='get_node_from_uid(1)' />"
      "<CList id='4'><CListElem name='e' /></CList><CViewGroup id='5'>";
  for (int i = 14; i >= 0; --i)
    text += "<CListView id='" + std::to_string(100 + i) + "' list='get_node_from_uid(" +
            (i == 0 ? std::string("4") : std::to_string(99 + i)) + ").list' />";
  text += "</CViewGroup></orx>";
  set_max_link_depth(10);
  auto refusals = [](const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const std::string& line : lines)
      if (line.find("refused") != std::string::npos) kept.push_back(line.substr(line.find(':')));
    return kept;
  };
  CSceneDocument* document = nullptr;
  const std::vector<std::string> first = refusals(load_and_draw(write(text), 0, &document));
  ASSERT_NE(document, nullptr);
  ASSERT_EQ(first.size(), 2u);
  std::ostringstream out;
  write_xml_document(document, out);
  release(document);
  const std::string saved = out.str();
  const struct {
    const char* element;
    const char* link;
  } links[] = {{"<CTranslate name='b' id='2'", " mesh='get_node_from_uid(1)"},
               {"<CListView id='110'", " list='get_node_from_uid(109).list'"}};
  for (const auto& l : links) {
    const size_t at = saved.find(l.element);
    ASSERT_NE(at, std::string::npos) << saved;
    EXPECT_NE(saved.substr(at, saved.find('\n', at) - at).find(l.link), std::string::npos) << saved;
  }

  g_error_display->clear();
  const std::vector<std::string> again = refusals(load_and_draw(write(saved), 0, &document));
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(again, first);
  for (uint32_t uid : {2u, 110u}) {
    PortHandle peer = port_peer(input_port(document->find_node_by_uid(uid), 0).get());
    EXPECT_EQ(peer, nullptr) << "#" << uid << " is linked";
  }
  release(document);
}

TEST_F(LinkChainsTest, BinaryRefusedLinksAreOnTheErrorsPage) {
  std::ifstream in(test_paths::source("fuzz/corpus/binary_scene/instances_wrong_links.3d"), std::ios::binary);
  ASSERT_TRUE(in);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CSceneDocument* document = nullptr;
  const std::vector<std::string> lines = load_and_draw(write(bytes, ".3d"), 0, &document);
  ASSERT_NE(document, nullptr);
  size_t refused = 0;
  for (const std::string& line : lines) refused += line.rfind("Link refused: ", 0) == 0;
  EXPECT_EQ(refused, 4u);
  release(document);
}

}  // namespace
