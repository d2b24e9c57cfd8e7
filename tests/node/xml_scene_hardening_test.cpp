// The XML reader and writer against hostile documents: attribute-table
// entries typed by an interface (they hold pointers, never value texts),
// UID texts beyond 32 bits, and names that would split log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "support/scene/scene_stand_ins.h"

namespace {

constexpr uint32_t kFocusKey = 990070;

// Like the scene's "mouse_focus": a pointer-sized entry typed by the scene
// mouse handler's interface (key 3), beside a Vector3 entry.
class FocusHolder : public CTableNode {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(kFocusKey);
    return id;
  }
  const char* get_class_name() override { return "CFocusHolder"; }
  const DescriptorTable* attribute_table() override {
    static const DescriptorTable table(nullptr, {focus_entry(), HALVREN_ATTRIBUTE(FocusHolder, offset, "offset",
                                                                                  "offset", type_code::kVector3)});
    return &table;
  }

  INode* focus = nullptr;
  StoredVector3 offset{};

 private:
  static DescriptorEntry focus_entry() {
    DescriptorEntry entry;
    AttributeDescriptor::assign(entry.record, "mouse_focus", "mouse focus",
                                make_interface_id(interface_key::ISceneMouseHandler), 0, 0, sizeof(INode*));
    entry.copy_in = [](auto* node, const void* source) {
      std::memcpy(&dynamic_cast<FocusHolder*>(node)->focus, source, sizeof(INode*));
    };
    entry.copy_out = [](auto* node, void* destination) {
      std::memcpy(destination, &dynamic_cast<FocusHolder*>(node)->focus, sizeof(INode*));
    };
    return entry;
  }
};

class XmlHardeningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_stand_ins();
    g_class_registry.register_class({kFocusKey, "CFocusHolder", "focus", &create_node_of<FocusHolder>, 40});
    set_log_stream(&log);
  }
  void TearDown() override {
    for (CSceneDocument* document : documents) document->Release();
    set_log_stream(nullptr);
    clear_registry();
  }
  CSceneDocument* load(const std::string& text) {
    CSceneDocument* document = load_xml_scene_from_text(text.data(), text.size(), "hostile.orx");
    if (document) documents.push_back(document);
    return document;
  }
  bool logged(const std::string& text) const { return log.str().find(text) != std::string::npos; }

  std::ostringstream log;
  std::vector<CSceneDocument*> documents;
};

TEST_F(XmlHardeningTest, InterfaceTypedEntriesAreNeitherReadNorWritten) {
  CSceneDocument* document = load("<orx><CFocusHolder id='7' mouse_focus='v(1,2,3)' offset='v(1,2,3)' /></orx>");
  ASSERT_NE(document, nullptr);
  auto* holder = dynamic_cast<FocusHolder*>(document->find_node_by_uid(7));
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->focus, nullptr);
  EXPECT_EQ(holder->offset.x, 1.0f);
  EXPECT_EQ(holder->offset.y, 2.0f);
  EXPECT_EQ(holder->offset.z, 3.0f);
  EXPECT_TRUE(logged("attribute mouse_focus of CFocusHolder #7 refers to an object; its text is ignored."))
      << log.str();

  // A pointer in the entry is never written as a value.
  holder->focus = holder;
  std::ostringstream out;
  write_xml_node(out, holder, 1);
  EXPECT_EQ(out.str(), "<CFocusHolder id='7' offset='v(1,2,3)' />\n");
  holder->focus = nullptr;
}

// UID texts in "id" and in links: only 0 .. 4294967295 name a UID; anything
// else links nothing and registers nothing, with a log line.
TEST_F(XmlHardeningTest, UidTextsBeyond32BitsNameNoNode) {
  const struct {
    const char* text;
    bool valid;
    uint32_t uid;
  } cases[] = {
      {"0", true, 0},
      {"1", true, 1},
      {"4294967295", true, 4294967295u},
      {"4294967296", false, 0},
      {"4294968297", false, 0},  // 1001 + 2^32
      {"12345678901234567890", false, 0},
      {"-1", false, 0},
      {"12abc", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t uid = 77;
    EXPECT_EQ(parse_uid_text(c.text, &uid), c.valid);
    EXPECT_EQ(uid, c.valid ? c.uid : 77u);
    LinkText link = parse_link_text(("get_node_from_uid(" + std::string(c.text) + ")").c_str());
    EXPECT_EQ(link.valid, c.valid);
    EXPECT_EQ(link.uid, c.uid);
  }
  // The forms of %i in links, and an output key after the parenthesis.
  EXPECT_EQ(parse_link_text("get_node_from_uid(0x3e9).second").uid, 1001u);
  EXPECT_EQ(parse_link_text("get_node_from_uid(0x3e9).second").output_key, "second");
  EXPECT_EQ(parse_link_text("get_node_from_uid(017)").uid, 15u);
  EXPECT_FALSE(parse_link_text("get_node_from_uid(0x100000000)").valid);
}

TEST_F(XmlHardeningTest, WrappingUidsNeitherRegisterNorLink) {
  CSceneDocument* document = load(
      "<orx>"
      "<CTestSource id='1001' />"
      "<CTestLeaf id='4294968297' source='get_node_from_uid(4294968297)' />"
      "<CTestLeaf id='5' source='get_node_from_uid(4294968297)' mesh='get_node_from_uid(-1)' />"
      "</orx>");
  ASSERT_NE(document, nullptr);
  auto* source = document->find_node_by_uid(1001);
  ASSERT_NE(source, nullptr);
  // The wrapping id drew a UID of its own: 1001 names the source alone.
  PortHandle output = output_port(source, 0);
  EXPECT_EQ(output->get_links(), 0u);
  auto* leaf5 = dynamic_cast<TestLeaf*>(document->find_node_by_uid(5));
  ASSERT_NE(leaf5, nullptr);
  EXPECT_EQ(leaf5->links[0].source, nullptr);
  EXPECT_EQ(leaf5->links[1].source, nullptr);
  EXPECT_TRUE(logged("the id '4294968297' of CTestLeaf is not a UID (0 to 4294967295)")) << log.str();
  EXPECT_TRUE(logged("the link 'get_node_from_uid(-1)' in input mesh of CTestLeaf #5 names no UID")) << log.str();
  // Scene children: the source, the leaf with its drawn UID, leaf 5 (and
  // the default view's camera and view).
  size_t leaves = 0;
  for (const auto& entry : document->uid_map())
    if (dynamic_cast<TestLeaf*>(entry.second)) {
      ++leaves;
      EXPECT_NE(entry.first, 1001u);
    }
  EXPECT_EQ(leaves, 2u);
}

TEST_F(XmlHardeningTest, NamesWithControlCharactersLogOneLineEach) {
  load("<orx><CTestLeaf name='a&#13;&#10;Reading node forged' id='3' /></orx>");
  const std::string text = log.str();
  EXPECT_TRUE(logged("Reading node a\\r\\nReading node forged of type CTestLeaf\n")) << text;
  // Every line of the log starts as one of the reader's own lines.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) EXPECT_NE(line.rfind("Reading node forged", 0), 0u) << line;
}

}  // namespace
