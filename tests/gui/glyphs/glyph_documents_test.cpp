// The registered glyph classes and the shape collection in documents:
// created by name and by key, read from minimal and full XML elements
// (material links, "uv_coords", "grid_data") and written back, read from
// their base binary record, and drawn into a rectangle and at a point.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "gui/glyph_test_support.h"
#include "gui/glyphs/blit_grid.h"
#include "gui/glyphs/glyph_collection.h"
#include "gui/gui_registration.h"
#include "node/registry/class_registry.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "render/render_classes.h"
#include "support/scene/scene_stand_ins.h"

namespace {

// A registered class's name and the key that creates it.
struct ClassRow {
  const char* name;
  uint32_t key;
};
// Each row is used twice: its name becomes an XML element, and its key creates an instance
// straight from the registry.
constexpr ClassRow kClasses[] = {{"CRenderRectSimple", 2341239},    {"CRenderRect", 4341239},
                                 {"CRenderBlitGrid3x3", 3349240},   {"CRenderBlitGrid3x1f", 5349279},
                                 {"CRenderBlitGrid1x3f", 53423889}, {"CGlyphShapeCollection", 8974328}};

class GlyphDocumentsTest : public gui_test::RecordingFixture {
 protected:
  void SetUp() override {
    RecordingFixture::SetUp();
    reset_registry_with_stand_ins();
    register_render_classes();
    register_gui_classes();
    register_widget_classes();
    register_node_classes();
  }
  // The document is released before the shared shader and the registry go, and all of these before
  // the base fixture releases the device.
  void TearDown() override {
    if (document_) document_->Release();
    CSingleColour::release_shared_shader();
    clear_registry();
    RecordingFixture::TearDown();
  }
  // Wraps body in an orx root and a CScene with id 1. Any earlier document is released first, so
  // the fixture holds one document at a time.
  CSceneDocument* load(const std::string& body) {
    if (document_) document_->Release();
    const std::string text = "<orx><CScene id='1'>" + body + "</CScene></orx>";
    document_ = load_xml_scene_from_text(text.data(), text.size(), "test.orx");
    return document_;
  }
  static std::string xml_of(INode* node) {
    std::ostringstream out;
    write_xml_node(out, node, 1);
    return out.str();
  }
  // Draws a glyph node or a collection both ways.
  void draw_both_ways(INode* node) {
    if (auto* glyph = dynamic_cast<IGlyph*>(node)) {
      glyph->draw_rect(context_.get(), FloatRect{5, 5, 60, 40});
      glyph->draw_at(context_.get(), Point2i{7, 9});
    } else if (auto* collection = dynamic_cast<IGlyphCollection*>(node)) {
      collection->draw_rect(context_.get(), 2, FloatRect{5, 5, 60, 40});
      collection->draw_at(context_.get(), 3, Point2i{7, 9});
    } else {
      ADD_FAILURE() << "neither a glyph nor a collection";
    }
  }
  CSceneDocument* document_ = nullptr;
};

TEST_F(GlyphDocumentsTest, CreatedByNameAndKeyFromMinimalElementsAndDrawn) {
  std::string body;
  uint32_t uid = 10;
  // The uids are given in kClasses order starting at 10, so row k is loaded as uid 10 + k.
  for (const ClassRow& row : kClasses) body += "<" + std::string(row.name) + " id='" + std::to_string(uid++) + "'/>";
  ASSERT_NE(load(body), nullptr);
  uid = 10;
  for (const ClassRow& row : kClasses) {
    SCOPED_TRACE(row.name);
    // The created node gets one AddRef and a matching Release, which ends it after drawing.
    INode* by_key = g_class_registry.create_by_key(row.key);
    ASSERT_NE(by_key, nullptr);
    EXPECT_STREQ(by_key->get_class_name(), row.name);
    by_key->AddRef();
    draw_both_ways(by_key);
    by_key->Release();
    INode* loaded = document_->find_node_by_uid(uid++);
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->get_class_name(), row.name);
    draw_both_ways(loaded);
  }
  // Without materials and grid data only the collection draws (its own
  // colour material): two draws per collection.
  EXPECT_EQ(log_->draw_count(), 4u);
}

TEST_F(GlyphDocumentsTest, AttributesAndMaterialLinksSurviveSaveAndLoad) {
  const std::string body =
      "<CSimpleTextureMaterial id='2'/>"
      "<CRenderRectSimple id='3' material='get_node_from_uid(2)'/>"
      "<CRenderRect id='4' material='get_node_from_uid(2)' uv_coords='rect(51.5,226.5,58.5,233.5)'/>"
      "<CRenderBlitGrid3x3 id='5' material='get_node_from_uid(2)' "
      "grid_data='float_array(185.5,188.5,199.5,201.5,91.5,94.5,103.5,107.5)'/>"
      "<CRenderBlitGrid3x1f id='6' grid_data='float_array(0.5,21.5,36.5,51.5,72.5,91.5)'/>"
      "<CRenderBlitGrid1x3f id='7' grid_data='float_array(236.5,254.5,0.5,13.5,43.5,57.5)'/>"
      "<CGlyphShapeCollection id='8'/>";
  ASSERT_NE(load(body), nullptr);
  auto* rect = dynamic_cast<CRenderRect*>(document_->find_node_by_uid(4));
  ASSERT_NE(rect, nullptr);
  // The width is the rectangle's texel width: 58.5 - 51.5 = 7.
  EXPECT_EQ(rect->get_width(), 7);
  ASSERT_NE(rect->current_material(), nullptr);
  auto* grid = dynamic_cast<CRenderBlitGrid3x3*>(document_->find_node_by_uid(5));
  ASSERT_NE(grid, nullptr);
  // The outer cells of the grid data give the sizes: width (188.5 - 185.5) + (201.5 - 199.5) = 5,
  // height (94.5 - 91.5) + (107.5 - 103.5) = 7.
  EXPECT_EQ(grid->get_width(), 5);
  EXPECT_EQ(grid->get_height(), 7);
  grid->draw_rect(context_.get(), FloatRect{10, 10, 110, 50});
  // The grid has both a material and valid data, so drawing it records exactly one draw.
  EXPECT_EQ(log_->draw_count(), 1u);
  EXPECT_NE(xml_of(rect).find("uv_coords='rect(51.5"), std::string::npos) << xml_of(rect);
  EXPECT_NE(xml_of(rect).find("material='get_node_from_uid(2)"), std::string::npos) << xml_of(rect);
  EXPECT_NE(xml_of(grid).find("grid_data='float_array(185.5,188.5,199.5,201.5,91.5,94.5,103.5,107.5)'"),
            std::string::npos)
      << xml_of(grid);

  // Each node's element is recorded before the save and compared with the same uid after the
  // document is reloaded from what was written.
  std::vector<std::string> first;
  for (uint32_t uid = 3; uid <= 8; ++uid) first.push_back(xml_of(document_->find_node_by_uid(uid)));
  std::ostringstream saved;
  write_xml_document(document_, saved);
  const std::string text = saved.str();
  document_->Release();
  document_ = load_xml_scene_from_text(text.data(), text.size(), "saved.orx");
  ASSERT_NE(document_, nullptr);
  for (uint32_t uid = 3; uid <= 8; ++uid) EXPECT_EQ(xml_of(document_->find_node_by_uid(uid)), first[uid - 3]);
}

// A texture of 64 texels rescales the drawn rectangle to a quarter; the
// document keeps the rectangle it gave, save after save.
TEST_F(GlyphDocumentsTest, ATexelRectangleIsWrittenAsTheDocumentGaveIt) {
  gui_test::FakeMaterial skin;
  skin.set_texel_size(1.0f / 64, 1.0f / 64);
  std::string body = "<CRenderRect id='4' uv_coords='rect(16,16,48,48)'/>";
  for (int save = 0; save < 3; ++save) {
    ASSERT_NE(load(body), nullptr) << body;
    auto* rect = dynamic_cast<CRenderRect*>(document_->find_node_by_uid(4));
    ASSERT_NE(rect, nullptr);
    // The material's 64-texel size rescales the drawn rectangle by 64/256: 16 becomes 4, 48
    // becomes 12, and the width is 12 - 4 = 8.
    rect->on_material_changed(&skin);
    EXPECT_FLOAT_EQ(rect->texels().left, 4.0f);
    EXPECT_FLOAT_EQ(rect->texels().right, 12.0f);
    EXPECT_EQ(rect->get_width(), 8);
    // The written element is loaded again on the next pass, so three passes show the rescale never
    // builds up in the saved uv_coords.
    body = xml_of(rect);
    EXPECT_NE(body.find("uv_coords='rect(16,16,48,48)'"), std::string::npos) << body;
  }
}

TEST_F(GlyphDocumentsTest, BaseBinaryRecord) {
  for (const ClassRow& row : kClasses) {
    SCOPED_TRACE(row.name);
    INode* node = g_class_registry.create_by_key(row.key);
    ASSERT_NE(node, nullptr);
    node->AddRef();
    // The record is a 4-byte identity followed by "skin part" with its terminating zero (10
    // bytes), read back from the start of the file.
    FILE* file = std::tmpfile();
    const uint32_t identity = 77;
    std::fwrite(&identity, 4, 1, file);
    std::fwrite("skin part", 1, 10, file);
    std::rewind(file);
    node->read_binary(file);
    std::fclose(file);
    EXPECT_STREQ(node->get_name(), "skin part");
    node->Release();
  }
}

}  // namespace
