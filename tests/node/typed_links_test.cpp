// Links made from documents obey the input's type in both readers: a
// wrong-typed output never reaches a texture input or an input whose
// interface has a registered row; the refusal is one log line, which the
// "Errors" page shows too.
//
//   CTextureUser   inputs "texture" (tessaline::ITexture), "link" (the
//                  stand-ins' link interface, row registered by the support)
//   CMaterialOut   output "material" (material port type)
//   CTextureOut    output "texture" (texture port type)
//   CTestSource    outputs of the link port type (support)
//   CTestLeaf      "size" is a float value input (support)
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "node/document/binary_scene.h"
#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/util/user_report.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/typed_links.h"
#include "node/document/xml_scene.h"
#include "support/scene/scene_stand_ins.h"

namespace {

constexpr uint32_t kUserKey = 990060;
constexpr uint32_t kMaterialOutKey = 990061;
constexpr uint32_t kTextureOutKey = 990062;

class TextureUser : public CTableNode {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(kUserKey);
    return id;
  }
  const char* get_class_name() override { return "CTextureUser"; }
  const DescriptorTable* input_table() override {
    static const DescriptorTable table(
        nullptr, {port_entry("texture", "texture", make_interface_id(interface_key::ITexture)),
                  port_entry("link", "link", make_interface_id(stand_in::kLinkInterface))});
    return &table;
  }
  InputLink* get_input_storage(uint32_t input) override { return input < 2 ? &links[input] : nullptr; }
  InputLink links[2];
};

template <uint32_t kKey, uint32_t kPortType>
class OneOutput : public CTableNode {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(kKey);
    return id;
  }
  const char* get_class_name() override {
    return kKey == kMaterialOutKey ? "CMaterialOut" : "CTextureOut";
  }
  const DescriptorTable* output_table() override {
    static const DescriptorTable table(
        nullptr, {port_entry(kKey == kMaterialOutKey ? "material" : "texture", "out",
                             make_interface_id(kPortType))});
    return &table;
  }
};
using MaterialOut = OneOutput<kMaterialOutKey, interface_key::IMaterialPortType>;
using TextureOut = OneOutput<kTextureOutKey, interface_key::ITexturePortType>;

// A binary file with default widths: records of bodies that are only the
// base record, the end marker, then link entries.
class LinkFile {
 public:
  LinkFile() { raw("MRDL\x02\x00\x00\x00", 8); }
  LinkFile& record(uint32_t code, uint32_t uid) {
    for (uint32_t v : {code, 0u, 0u, uid, 0u}) word(v);
    m_bytes.push_back(0);  // empty name
    return *this;
  }
  LinkFile& end() { return word(CBinarySceneReader::kDefaultEndMarker); }
  // One entry: node uid with one output whose links are {consumer, input}.
  LinkFile& links(uint32_t uid, const std::vector<std::pair<uint32_t, uint32_t>>& links) {
    word(uid), word(1), word(static_cast<uint32_t>(links.size()));
    for (auto [consumer, input] : links) word(consumer), word(input);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return m_bytes; }

 private:
  LinkFile& word(uint32_t v) {
    for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  void raw(const char* text, size_t size) { m_bytes.insert(m_bytes.end(), text, text + size); }
  std::vector<uint8_t> m_bytes;
};

size_t count_of(const std::string& text, const std::string& pattern) {
  size_t count = 0;
  for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1)) ++count;
  return count;
}

class TypedLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_stand_ins();
    g_class_registry.register_class({kUserKey, "CTextureUser", "user", &create_node_of<TextureUser>, 40});
    g_class_registry.register_class({kMaterialOutKey, "CMaterialOut", "m", &create_node_of<MaterialOut>, 3});
    g_class_registry.register_class({kTextureOutKey, "CTextureOut", "t", &create_node_of<TextureOut>, 4});
    // The texture and material rows as the node registration makes them.
    register_interface_type({interface_key::ITexturePortType, interface_key::ITexture, "tessaline::ITexture", ""});
    register_interface_type({interface_key::IMaterialPortType, interface_key::IMaterial, "tessaline::IMaterial", ""});
    set_log_stream(&log);
    clear_load_problems();
  }
  void TearDown() override {
    clear_load_problems();
    if (document) document->Release();
    set_log_stream(nullptr);
    clear_registry();
  }
  void read_binary(const std::vector<uint8_t>& bytes) {
    FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    document = new CSceneDocument;
    document->AddRef();
    document->read_binary(file);
    std::fclose(file);
  }
  void read_xml(const std::string& text) {
    document = load_xml_scene_from_text(text.data(), text.size(), "links.orx");
    ASSERT_NE(document, nullptr);
  }
  // The links every case expects: the texture input fed by the texture
  // output only, the link input by the link source only, the float input
  // by nothing.
  void expect_only_fitting_links(size_t refusals) {
    auto* user = dynamic_cast<TextureUser*>(document->find_node_by_uid(1));
    auto* leaf = dynamic_cast<TestLeaf*>(document->find_node_by_uid(5));
    ASSERT_NE(user, nullptr);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(user->links[0].source, document->find_node_by_uid(3));
    EXPECT_EQ(user->links[1].source, document->find_node_by_uid(4));
    EXPECT_EQ(leaf->links[2].source, nullptr);
    // The material output recorded no consumer.
    PortHandle material = output_port(document->find_node_by_uid(2), 0);
    ASSERT_TRUE(material);
    EXPECT_EQ(material->get_links(), 0u);
    EXPECT_EQ(count_of(log.str(), "Link refused"), refusals) << log.str();
    expect_refusals_on_the_page(refusals);
  }
  // Each refusal is a notice of the load, as the log says it.
  void expect_refusals_on_the_page(size_t refusals) {
    size_t shown = 0;
    for (const std::string& line : load_problems()) {
      if (line.rfind("Link refused: ", 0) != 0) continue;
      ++shown;
      EXPECT_NE(log.str().find(line), std::string::npos) << line;
    }
    EXPECT_EQ(shown, refusals);
    EXPECT_FALSE(load_had_problems());
  }

  std::ostringstream log;
  CSceneDocument* document = nullptr;
};

TEST_F(TypedLinksTest, TypeRule) {
  const GUID texture_in = make_interface_id(interface_key::ITexture);
  EXPECT_TRUE(link_types_match(texture_in, make_interface_id(interface_key::ITexturePortType)));
  EXPECT_FALSE(link_types_match(texture_in, make_interface_id(interface_key::IMaterialPortType)));
  EXPECT_FALSE(link_types_match(texture_in, make_value_type_id(1)));
  EXPECT_FALSE(link_types_match(make_value_type_id(1), make_interface_id(interface_key::ITexturePortType)));
  EXPECT_TRUE(link_types_match(make_value_type_id(3), make_value_type_id(3)));
  EXPECT_FALSE(link_types_match(make_value_type_id(3), make_value_type_id(4)));
  // A key without a row stays open to interface outputs, never to values.
  EXPECT_TRUE(link_types_match(make_interface_id(999), make_interface_id(interface_key::IMaterialPortType)));
  EXPECT_FALSE(link_types_match(make_interface_id(999), make_value_type_id(2)));
}

TEST_F(TypedLinksTest, BinaryReaderRefusesWrongTypes) {
  read_binary(LinkFile()
                  .record(kUserKey, 1)
                  .record(kMaterialOutKey, 2)
                  .record(kTextureOutKey, 3)
                  .record(stand_in::kSource, 4)
                  .record(stand_in::kLeaf, 5)
                  .end()
                  .links(2, {{1, 0}, {1, 1}, {5, 2}, {1, 9}})
                  .links(3, {{1, 0}})
                  .links(4, {{1, 1}})
                  .bytes());
  expect_only_fitting_links(4);
  EXPECT_NE(log.str().find("Link refused: input \"texture\" of CTextureUser #1 does not accept output "
                           "\"material\" of CMaterialOut #2."),
            std::string::npos)
      << log.str();
  EXPECT_NE(log.str().find("input \"#9\" of CTextureUser #1"), std::string::npos);
  // The trace of the link section goes on after a refusal.
  EXPECT_NE(log.str().find("Finding target #1 (1) ... found. Is of type: CTextureUser."), std::string::npos);
}

TEST_F(TypedLinksTest, XmlReaderRefusesWrongTypes) {
  read_xml(
      "<orx>"
      "<CTextureUser id='1' texture='get_node_from_uid(2)' link='get_node_from_uid(2).material' />"
      "<CMaterialOut id='2' /><CTextureOut id='3' /><CTestSource id='4' />"
      "<CTestLeaf id='5' size='get_node_from_uid(2)' />"
      "</orx>");
  auto* user = dynamic_cast<TextureUser*>(document->find_node_by_uid(1));
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->links[0].source, nullptr);
  EXPECT_EQ(user->links[1].source, nullptr);
  auto* leaf = dynamic_cast<TestLeaf*>(document->find_node_by_uid(5));
  EXPECT_EQ(leaf->links[2].source, nullptr);
  EXPECT_EQ(count_of(log.str(), "Link refused"), 3u) << log.str();
  expect_refusals_on_the_page(3);
  EXPECT_NE(log.str().find("Link refused: input \"texture\" of CTextureUser #1 accepts no output of "
                           "CMaterialOut #2."),
            std::string::npos)
      << log.str();
}

TEST_F(TypedLinksTest, XmlReaderLinksFittingTypes) {
  read_xml(
      "<orx>"
      "<CTextureUser id='1' texture='get_node_from_uid(3)' link='get_node_from_uid(4).second' />"
      "<CMaterialOut id='2' /><CTextureOut id='3' /><CTestSource id='4' /><CTestLeaf id='5' />"
      "</orx>");
  expect_only_fitting_links(0);
  auto* user = dynamic_cast<TextureUser*>(document->find_node_by_uid(1));
  EXPECT_EQ(user->links[1].source_output, 1u);
}

}  // namespace
