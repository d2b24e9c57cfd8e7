// The normal-map, Fresnel, toon, wireframe and layered materials in
// documents: creatable by name and key, and an XML save and reload that
// keeps every value and link (wireframe colours, stage words, lights links
// to a "CTestLightSource"); and the packed colour's text form.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/document/scene_document.h"
#include "node/values/value_text.h"
#include "node/document/xml_scene.h"
#include "render/materials/fixed_function_materials.h"
#include "render/materials/fresnel_lit_material.h"
#include "render/materials/normal_map_material.h"
#include "support/render/light_set_stand_in.h"
#include "support/scene/scene_stand_ins.h"

namespace {

TEST(PackedColourText, EveryByteOfEveryChannelReadsBack) {
  for (int shift : {0, 8, 16, 24})
    for (uint32_t byte = 0; byte < 256; ++byte) {
      // One byte of a fixed word is swapped for each value 0 to 255. For shift 8 and byte 0xFF the
      // word is 0x5A3C000F | 0xFF00 = 0x5A3CFF0F. Writing then reading must return it exactly, so
      // each channel's printed fraction must round back to the same byte.
      const uint32_t word = (0x5A3C1E0Fu & ~(0xFFu << shift)) | (byte << shift);
      std::ostringstream text;
      write_packed_colour_text(text, word);
      ASSERT_EQ(read_packed_colour_text(text.str().c_str()), word) << text.str();
    }
  struct Case {
    const char* text;
    uint32_t expected;
  } cases[] = {
      {"argb(2,-1,0.5,1)", 0xFF0080FFu},    // held to [0, 1], rounded to the nearest
      {"argb(0.5,0.25", 0x80400000u},       // the rest keep 0xFF000000's
      {"", 0xFF000000u},
      {"rgb(1,1,1)", 0xFF000000u},
      {"argb(nan,1,0,0)", 0x00FF0000u},     // NaN reads as 0
      {"argb(1,0.001,0.998,0.5)", 0xFF00FE80u},
  };
  // Missing channels keep 0xFF000000's, so "argb(0.5,0.25" gives a 0x80 and r 0x40 with g and b 0;
  // empty or rgb text gives the default whole. In the last case 0.001 * 255 rounds to 0, 0.998 *
  // 255 = 254.49 to 0xFE, and 0.5 to 0x80.
  for (const Case& c : cases) EXPECT_EQ(read_packed_colour_text(c.text), c.expected) << c.text;
  std::ostringstream text;
  // The channels print in a, r, g, b order: 0x80 is 128/255 = 0.501961, 0x40 is 64/255 = 0.25098
  // with its trailing zero dropped, and 0x20 is 32/255 = 0.12549.
  write_packed_colour_text(text, 0x80FF4020u);
  EXPECT_EQ(text.str(), "argb(0.501961,1,0.25098,0.12549)");
}

class MoreMaterialsDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_stand_ins();
    g_class_registry.register_class({33, "CNormalMapMaterial", "Lit textured material", &create_normal_map_material, 3});
    g_class_registry.register_class({8023, "CFresnelLitMaterial", "Fresnel material", &create_fresnel_lit_material, 3});
    g_class_registry.register_class({31, "CToonMaterial", "Toon material", &create_toon_material, 3});
    g_class_registry.register_class({34, "CWireFrameMaterial", "WireFrame material", &create_wire_frame_material, 3});
    g_class_registry.register_class({32, "CLayeredMaterial", "Layered material", &create_layered_material, 3});
    register_interface_type({734523, 734522, "tessaline::IMaterial", ""});
    register_interface_type({12412, 85123, "tessaline::ITexture", ""});
    register_interface_type({734525, 734525, "ILightSet", ""});
    set_log_stream(&log_);
  }
  void TearDown() override {
    // Loaded documents are released before the registry they were built from is cleared.
    for (CSceneDocument* document : documents_) document->Release();
    set_log_stream(nullptr);
    clear_registry();
  }
  CSceneDocument* load(const std::string& text) {
    CSceneDocument* document = load_xml_scene_from_text(text.data(), text.size(), "c:\\scenes\\more.orx");
    // Only documents that loaded are kept for release in TearDown.
    if (document) documents_.push_back(document);
    return document;
  }
  static std::string save(CSceneDocument* document) {
    std::ostringstream out;
    write_xml_document(document, out);
    return out.str();
  }
  std::ostringstream log_;
  std::vector<CSceneDocument*> documents_;
};

TEST_F(MoreMaterialsDocumentTest, CreatableByNameAndByKey) {
  struct Row {
    uint32_t key;
    const char* name;
  } rows[] = {{33, "CNormalMapMaterial"},
              {8023, "CFresnelLitMaterial"},
              {31, "CToonMaterial"},
              {34, "CWireFrameMaterial"},
              {32, "CLayeredMaterial"}};
  for (const Row& row : rows) {
    INode* by_key = g_class_registry.create_by_key(row.key);
    INode* by_name = g_class_registry.create_by_name(row.name);
    ASSERT_NE(by_key, nullptr) << row.name;
    ASSERT_NE(by_name, nullptr) << row.name;
    // The node from each route must report the row's name and the class id made from its key, so
    // the key and the name reach the same class.
    EXPECT_STREQ(by_key->get_class_name(), row.name);
    EXPECT_TRUE(is_equal_guid(by_name->get_class_id(), make_class_id(row.key)));
    // AddRef then Release balances the single reference taken on each new node, letting it go.
    by_key->AddRef(), by_key->Release();
    by_name->AddRef(), by_name->Release();
  }
}

TEST_F(MoreMaterialsDocumentTest, SaveAndReloadKeepsEveryValueAndLink) {
  std::string stages = "int_array(";
  // The 56 stage words are each 1000 + 37 * i, except word 9, which is -1. With seven words per
  // stage, word 9 is stage 1's colour_arg1, which reads back as 0xFFFFFFFF, the same bits as -1.
  for (int i = 0; i < 56; ++i) stages += (i ? "," : "") + std::to_string(i == 9 ? -1 : 1000 + 37 * i);
  stages += ")";
  const std::string text =
      "<orx><CTestLightSource id='1' />"
      "<CWireFrameMaterial id='2' colour_1='argb(0.501961,1,0.25098,0.12549)' colour_2='argb(0,0,0,0)' />"
      "<CLayeredMaterial id='3' stages='" + stages +
      "' diffuse='argb(0.5,1,0.5,0.25)' tfactor='argb(1,0.1,0.2,0.3)' specular_power='7'"
      " lights='get_node_from_uid(1)' />"
      "<CNormalMapMaterial id='4' blend_mode='3' uvgen='2' specular_power='4' lights='get_node_from_uid(1)' />"
      "<CFresnelLitMaterial id='5' fresnel='0.25' shininess='2' max_shininess='5' material_flags='1'"
      " lights='get_node_from_uid(1)' />"
      "<CToonMaterial id='6' name='cel' /></orx>";
  CSceneDocument* first = load(text);
  ASSERT_NE(first, nullptr);
  // check runs on the loaded document and again on the reloaded one, so every value and link must
  // survive the save.
  auto check = [&](CSceneDocument* document) {
    // The light source's uid 1 is the node each lights link must resolve to after loading.
    INode* light_source = document->find_node_by_uid(1);
    auto* wire = dynamic_cast<CWireFrameMaterial*>(document->find_node_by_uid(2));
    ASSERT_NE(wire, nullptr);
    // The colour_1 text gives 0x80FF4020, the same word whose text the colour test pins.
    EXPECT_EQ(wire->colour(0), 0x80FF4020u);
    EXPECT_EQ(wire->colour(1), 0x00000000u);
    auto* layered = dynamic_cast<CLayeredMaterial*>(document->find_node_by_uid(3));
    ASSERT_NE(layered, nullptr);
    const IntArray words = layered->stage_words();
    for (int i = 0; i < 56; ++i) EXPECT_EQ(words[i], i == 9 ? -1 : 1000 + 37 * i) << i;
    EXPECT_EQ(layered->stage(1).colour_arg1, 0xFFFFFFFFu);  // word 9
    EXPECT_EQ(layered->colour(CLayeredMaterial::kDiffuse).a, 0.5f);
    EXPECT_EQ(layered->colour(CLayeredMaterial::kTFactor).b, 0.3f);
    EXPECT_EQ(layered->specular_power(), 7.0f);
    EXPECT_EQ(layered->get_input_storage(CLayeredMaterial::kLights)->source, light_source);
    auto* normal_map = dynamic_cast<CNormalMapMaterial*>(document->find_node_by_uid(4));
    ASSERT_NE(normal_map, nullptr);
    EXPECT_EQ(normal_map->blend_mode(), 3u);
    EXPECT_EQ(normal_map->uvgen(), 2u);
    EXPECT_EQ(normal_map->specular_power(), 4.0f);
    EXPECT_EQ(normal_map->get_input_storage(CNormalMapMaterial::kLights)->source, light_source);
    auto* fresnel = dynamic_cast<CFresnelLitMaterial*>(document->find_node_by_uid(5));
    ASSERT_NE(fresnel, nullptr);
    EXPECT_EQ(fresnel->fresnel(), 0.25f);
    EXPECT_EQ(fresnel->shininess(), 2.0f);
    EXPECT_EQ(fresnel->max_shininess(), 5.0f);
    EXPECT_EQ(fresnel->get_material_flags(), 1u);
    EXPECT_EQ(fresnel->get_input_storage(CFresnelLitMaterial::kLights)->source, light_source);
    INode* toon = document->find_node_by_uid(6);
    ASSERT_NE(toon, nullptr);
    EXPECT_STREQ(toon->get_name(), "cel");
  };
  check(first);
  const std::string saved = save(first);
  // The saved text must carry the colour in the same form it was read in.
  EXPECT_NE(saved.find("colour_1='argb(0.501961,1,0.25098,0.12549)'"), std::string::npos) << saved;
  CSceneDocument* second = load(saved);
  ASSERT_NE(second, nullptr);
  check(second);
  // Saving the reloaded document must reproduce the first save exactly, so the write is stable
  // through a round trip.
  EXPECT_EQ(save(second), saved);
}

// A material node named as a lights source is not linked: each lights input stays empty.
TEST_F(MoreMaterialsDocumentTest, MaterialOutputsAreRefusedOnLightsInputs) {
  const std::string text =
      "<orx><CToonMaterial id='1' />"
      "<CLayeredMaterial id='2' lights='get_node_from_uid(1)' />"
      "<CNormalMapMaterial id='3' lights='get_node_from_uid(1)' />"
      "<CFresnelLitMaterial id='4' lights='get_node_from_uid(1)' /></orx>";
  CSceneDocument* document = load(text);
  ASSERT_NE(document, nullptr);
  for (uint32_t uid : {2u, 3u, 4u}) {
    auto* material = dynamic_cast<CMaterialBase*>(document->find_node_by_uid(uid));
    ASSERT_NE(material, nullptr);
    // The lights input index differs by class: 0 for the layered material (uid 2), 6 for the
    // normal map (uid 3) and 5 for Fresnel (uid 4).
    const uint32_t lights = uid == 2 ? 0 : uid == 3 ? 6 : 5;
    EXPECT_EQ(material->get_input_storage(lights)->source, nullptr) << uid;
  }
}

}  // namespace
