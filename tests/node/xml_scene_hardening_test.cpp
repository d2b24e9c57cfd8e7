// The XML reader and writer against hostile documents: attribute-table
// entries typed by an interface (they hold pointers, never value texts),
// UID texts beyond 32 bits, names that would split log lines, two nodes
// given one UID (in either form of document) and references to NUL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/util/user_report.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "support/scene/scene_stand_ins.h"
#include "support/scene_bytes.h"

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

// Two nodes with one UID: the document keeps the first (links from and to
// the UID reach it alone) and says so once per pair, in the log and among
// the notices the "Errors" page shows, naming the UID, both nodes and the
// one links reach. The first row is the sample scene whose selection was
// given the view's id: the view's own links went to the selection, so the
// view has no camera.
TEST_F(XmlHardeningTest, TwoNodesWithOneUidAreReported) {
  const auto binary = [this](const std::vector<uint8_t>& bytes) {
    auto* document = new CSceneDocument;
    document->AddRef();
    documents.push_back(document);
    document->set_name("hostile.3d");
    FILE* file = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
    document->read_binary(file);
    std::fclose(file);
    return document;
  };
  struct Case {
    const char* what;
    std::function<CSceneDocument*()> open;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"XML, a view's id given to a node before it",
       [&] {
         return load(
             "<orx><CScene id='1'><CCamera id='2' /></CScene><CTestSource id='5' />"
             "<CTestLeaf id='100' mesh='get_node_from_uid(5)' />"
             "<C3DView id='100' name='view' scene='get_node_from_uid(1)' camera='get_node_from_uid(2)' /></orx>");
       },
       {"Document hostile.orx: two nodes have the UID 100, CTestLeaf and C3DView 'view'; links from and to 100 "
        "reach only the first, CTestLeaf."}},
      {"XML, two leaves",
       [&] { return load("<orx><CTestLeaf name='first' id='2' /><CTestLeaf name='second' id='2' /></orx>"); },
       {"Document hostile.orx: two nodes have the UID 2, CTestLeaf 'first' and CTestLeaf 'second'; links from and "
        "to 2 reach only the first, CTestLeaf 'first'."}},
      {"binary, two records",
       [&] {
         return binary(
             SceneBytes().record(stand_in::kLeaf, 0, 5, "a").record(stand_in::kSource, 0, 5, "b").end().bytes());
       },
       {"Document hostile.3d: two nodes have the UID 5, CTestLeaf 'a' and CTestSource 'b'; links from and to 5 "
        "reach only the first, CTestLeaf 'a'."}},
      {"every UID once", [&] { return load("<orx><CTestLeaf id='2' /><CTestSource id='3' /></orx>"); }, {}},
      // UID 0 is no UID: neither the reader's own scene nor the records
      // without one clash.
      {"binary, records without a UID",
       [&] {
         return binary(SceneBytes()
                           .record(stand_in::kLeaf, 0, 0, "a")
                           .record(stand_in::kGroup, 1, 0, "group")
                           .record(stand_in::kLeaf, 0, 0, "child")
                           .end()
                           .bytes());
       },
       {}},
      // A UID the program gives its own node (the default view's) is no
      // UID the document gave twice.
      {"XML, the default view's UID on a node of the document",
       [&] { return load("<orx><CTestLeaf id='93512323' /></orx>"); },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    take_notices();
    log.str("");
    CSceneDocument* document = c.open();
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(take_notices(), c.lines);
    for (const std::string& line : c.lines) EXPECT_TRUE(logged(line + "\n")) << log.str();
  }
  // The view of the first row is the document's, and holds no camera.
  auto* view = dynamic_cast<StandInView*>(documents[0]->get_view_node());
  ASSERT_NE(view, nullptr);
  EXPECT_STREQ(view->get_name(), "view");
  EXPECT_EQ(view->get_input_storage(1)->source, nullptr);
  EXPECT_NE(documents[0]->find_node_by_uid(100), view);
  // Filing a node again is no second node.
  documents[1]->register_uid(documents[1]->find_node_by_uid(2));
  EXPECT_TRUE(take_notices().empty());
}

// A character reference to NUL would end the text it stands in, and a file
// name cut there names another file: the value is refused whole, the
// notice names the node and the key, the node keeps what it had and the
// element's other values are read.
TEST_F(XmlHardeningTest, AReferenceToNulRefusesItsValueAndSaysSo) {
  struct Case {
    const char* what;
    const char* attribute;
    const char* key;
  };
  const Case cases[] = {
      {"a file name", "label='i/flat.png&#0;.html'", "label"},
      {"a name", "name='a&#0;b'", "name"},
      {"a number, hexadecimal", "size='2&#x0;'", "size"},
      {"leading zeros", "label='x&#000;'", "label"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    take_notices();
    log.str("");
    CSceneDocument* document = load(std::string("<orx><CTestLeaf id='5' count='3' ") + c.attribute + " /></orx>");
    ASSERT_NE(document, nullptr);
    const std::string line = std::string("XML scene hostile.orx: the value of \"") + c.key +
                             "\" of CTestLeaf #5 holds a character reference to NUL (&#0;), where the text would "
                             "end; the value is refused, not cut short there, and \"" + c.key +
                             "\" keeps what the node had.";
    EXPECT_EQ(take_notices(), std::vector<std::string>{line});
    EXPECT_TRUE(logged(line + "\n")) << log.str();
    auto* leaf = dynamic_cast<TestLeaf*>(document->find_node_by_uid(5));
    ASSERT_NE(leaf, nullptr);
    EXPECT_STREQ(leaf->get_name(), "CTestLeaf");
    EXPECT_EQ(leaf->label.get(), "");
    EXPECT_EQ(leaf->size.get(), 1.0f);
    EXPECT_EQ(leaf->count, 3);
  }
  // An id cut there is no id: the node gets a new UID.
  take_notices();
  CSceneDocument* document = load("<orx><CTestLeaf id='5&#0;' name='kept' /></orx>");
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(document->find_node_by_uid(5), nullptr);
  const std::vector<std::string> lines = take_notices();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("the value of \"id\" of CTestLeaf 'kept' #"), std::string::npos) << lines[0];
  // The document's own name: it is named by its file.
  document = load("<orx name='a&#0;b'><CTestLeaf id='1' /></orx>");
  ASSERT_NE(document, nullptr);
  EXPECT_STREQ(document->get_name(), "hostile.orx");
  EXPECT_EQ(take_notices(), std::vector<std::string>{
                                "XML scene hostile.orx: the value of \"name\" of the document holds a character "
                                "reference to NUL (&#0;), where the text would end; the value is refused, not cut "
                                "short there, and the document is named by its file."});
}

// A document full of duplicates reports the first few and says it stops.
TEST_F(XmlHardeningTest, DuplicateUidReportsStopAfterTheFirstFew) {
  std::string text = "<orx>";
  for (uint32_t i = 0; i <= CSceneDocument::kDuplicateUidReports + 5; ++i) text += "<CTestLeaf id='7' />";
  take_notices();
  ASSERT_NE(load(text + "</orx>"), nullptr);
  const std::vector<std::string> lines = take_notices();
  ASSERT_EQ(lines.size(), CSceneDocument::kDuplicateUidReports + 1);
  EXPECT_EQ(lines.back(), "Document hostile.orx: further nodes with a UID taken already are not reported.");
}

}  // namespace
