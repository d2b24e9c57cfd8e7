// The XML scene form: the writer's exact text, load -> save -> load, the
// link pass, UID draws, line ends, and the nesting scan that guards
// TinyXML against deep texts.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "node/class_registry.h"
#include "node/log.h"
#include "node/resource_fetcher.h"
#include "node/scene_document.h"
#include "node/xml_scene.h"
#include "platform/crt.h"
#include "support/scene_stand_ins.h"

namespace {

// The depth of TinyXML's tree, counted without recursion.
uint32_t tree_depth(TiXmlNode* root) {
  uint32_t deepest = 0;
  std::vector<std::pair<TiXmlNode*, uint32_t>> pending{{root, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (node->ToElement()) deepest = std::max(deepest, depth);
    for (TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling())
      pending.push_back({child, depth + (child->ToElement() ? 1 : 0)});
  }
  return deepest;
}

std::string nested(uint32_t levels, const std::string& inner = "") {
  std::string text;
  for (uint32_t i = 0; i < levels; ++i) text += "<a>";
  text += inner;
  for (uint32_t i = 0; i < levels; ++i) text += "</a>";
  return text;
}

class XmlSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_stand_ins();
    set_log_stream(&log);
  }
  void TearDown() override {
    for (CSceneDocument* document : documents) document->Release();
    set_log_stream(nullptr);
    clear_registry();
  }

  CSceneDocument* load(const std::string& text, const char* path = "c:\\scenes\\test.orx") {
    CSceneDocument* document = load_xml_scene_from_text(text.data(), text.size(), path);
    if (document) documents.push_back(document);
    return document;
  }
  static std::string save(CSceneDocument* document) {
    std::ostringstream out;
    write_xml_document(document, out);
    return out.str();
  }
  bool logged(const std::string& text) const { return log.str().find(text) != std::string::npos; }

  std::ostringstream log;
  std::vector<CSceneDocument*> documents;
};

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

// document
// ├── CScene 1
// │   ├── CTestLeaf 2 "it's <&>"   mesh <- source 4 output "first"
// │   └── CTestLeaf 3              (named as its class)
// └── CTestSource 4
TEST_F(XmlSceneTest, WriterGoldenText) {
  auto* document = new CSceneDocument;
  document->AddRef();
  documents.push_back(document);
  auto* scene = new StandInScene;
  scene->set_uid(1);
  document->add_child(scene);
  auto* a = new TestLeaf;
  a->set_uid(2);
  a->set_name("it's <&>");
  a->size.set(0, 2.5f);
  a->label.set(0, "a'b");
  a->count = 3;
  a->offset = StoredVector3{{1, 2, 3}};
  scene->add_child(a);
  auto* b = new TestLeaf;
  b->set_uid(3);
  b->set_name("CTestLeaf");
  scene->add_child(b);
  auto* source = new TestSource;
  source->set_uid(4);
  document->add_child(source);
  source->connect_output(0, a, 0);

  EXPECT_EQ(save(document),
            "<?xml version='1.0' encoding='utf-8' ?>\n"
            "<orx>\n"
            "<CScene id='1' >\n"
            "\t<CTestLeaf name='it&apos;s &lt;&amp;>' id='2' mesh='get_node_from_uid(4).first' size='2.5' "
            "label='a&apos;b' count='3' offset='v(1,2,3)' />\n"
            "\t<CTestLeaf id='3' size='1' label='' count='0' offset='v(0,0,0)' />\n"
            "</CScene>\n"
            "<CTestSource id='4' />\n"
            "</orx>\n");
  EXPECT_EQ(a->log, std::vector<std::string>{"save"});
}

TEST_F(XmlSceneTest, NestedGroupsIndentByDepth) {
  auto* document = load(
      "<orx><CTestGroup id='1'><CTestGroup id='2'><CTestLeaf id='3' /><CTestLeaf id='4' /></CTestGroup>"
      "</CTestGroup><CTestView id='5' /></orx>");
  ASSERT_NE(document, nullptr);
  std::string text = save(document);
  EXPECT_NE(text.find("<CTestGroup id='1' >\n"
                      "\t<CTestGroup id='2' >\n"
                      "\t\t<CTestLeaf id='3' size='1' label='' count='0' offset='v(0,0,0)' />\n"
                      "\t\t<CTestLeaf id='4' size='1' label='' count='0' offset='v(0,0,0)' />\n"
                      "\t</CTestGroup>\n"
                      "</CTestGroup>\n"
                      "<CTestView id='5' background_colour='argb(0,0,0,0)' />\n"),
            std::string::npos)
      << text;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

const char kScene[] =
    "<?xml version='1.0' encoding='utf-8' ?>\n"
    "<orx name='demo'>\n"
    "<CScene id='10' >\n"
    "\t<CTestSource name='src' id='11' />\n"
    "\t<CTestLeaf name='it&apos;s' id='12' mesh='get_node_from_uid(11).first' "
    "source='get_node_from_uid(11).second' size='2.5' label='a&amp;b' count='-4' offset='v(1,2,3)' />\n"
    "</CScene>\n"
    "</orx>\n";

TEST_F(XmlSceneTest, LoadSetsNamesValuesAndLinks) {
  CSceneDocument* document = load(kScene);
  ASSERT_NE(document, nullptr);
  EXPECT_STREQ(document->get_name(), "demo");
  EXPECT_STREQ(document->get_base(), "c:\\scenes\\");
  auto* source = dynamic_cast<TestSource*>(document->find_node_by_uid(11));
  auto* leaf = dynamic_cast<TestLeaf*>(document->find_node_by_uid(12));
  ASSERT_NE(source, nullptr);
  ASSERT_NE(leaf, nullptr);
  EXPECT_STREQ(leaf->get_name(), "it's");
  EXPECT_EQ(leaf->size.get(), 2.5f);
  EXPECT_EQ(leaf->label.get(), "a&b");
  EXPECT_EQ(leaf->count, -4);
  EXPECT_EQ(leaf->offset.y, 2.0f);
  EXPECT_EQ(leaf->links[0].source, source);
  EXPECT_EQ(leaf->links[0].source_output, 0u);
  EXPECT_EQ(leaf->links[1].source, source);  // the output the key names
  EXPECT_EQ(leaf->links[1].source_output, 1u);
  // No view in the text: the default view and a camera were added.
  EXPECT_NE(document->find_node_by_uid(default_view::kViewUid), nullptr);
  EXPECT_NE(document->find_node_by_uid(default_view::kCameraUid), nullptr);
  EXPECT_TRUE(logged("Reading node it's of type CTestLeaf"));
}

TEST_F(XmlSceneTest, LoadSaveLoadKeepsEverything) {
  CSceneDocument* first = load(kScene);
  ASSERT_NE(first, nullptr);
  std::string saved = save(first);
  // The mesh link is written, and so is the second output's key.
  EXPECT_NE(saved.find("mesh='get_node_from_uid(11).first'"), std::string::npos) << saved;
  EXPECT_NE(saved.find("source='get_node_from_uid(11).second'"), std::string::npos) << saved;

  CSceneDocument* second = load(saved, "scene.orx");
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->get_name(), "scene.orx");  // the root's name is not written
  EXPECT_EQ(save(second), saved);
  ASSERT_EQ(second->uid_map().size(), first->uid_map().size());
  for (const auto& [uid, node] : first->uid_map()) {
    INode* again = second->find_node_by_uid(uid);
    ASSERT_NE(again, nullptr) << uid;
    EXPECT_STREQ(again->get_name(), node->get_name());
  }
  auto* leaf = dynamic_cast<TestLeaf*>(second->find_node_by_uid(12));
  EXPECT_EQ(leaf->links[1].source_output, 1u);
  EXPECT_EQ(leaf->label.get(), "a&b");
}

TEST_F(XmlSceneTest, CarriageReturnsInValuesBecomeLineFeeds) {
  CSceneDocument* document =
      load("<orx>\r\n<CTestLeaf id='1' label='one\r\ntwo\rthree' />\r\n<CTestView id='2'/></orx>");
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(dynamic_cast<TestLeaf*>(document->find_node_by_uid(1))->label.get(), "one\ntwo\nthree");
}

TEST_F(XmlSceneTest, LinkPassRules) {
  CSceneDocument* document = load(
      "<orx>"
      "<CTestSource id='1' /><CTestScene id='99' />"
      // A key that names no output falls back to the first accepted one.
      "<CTestLeaf id='2' source='get_node_from_uid(1).nothing' />"
      // A missing target is dropped; a link into a value port of another
      // type is refused; an attribute-table link is skipped with a line.
      "<CTestLeaf id='3' mesh='get_node_from_uid(404)' size='get_node_from_uid(1)' "
      "count='get_node_from_uid(1)' />"
      // Hexadecimal by %i; upper-case call names no node (0).
      "<CTestLeaf id='4' mesh='get_node_from_uid(0x1)' source='GET_NODE_FROM_UID(1)' />"
      "<CTestView id='5' />"
      "</orx>");
  ASSERT_NE(document, nullptr);
  auto* source = document->find_node_by_uid(1);
  auto leaf = [&](uint32_t uid) { return dynamic_cast<TestLeaf*>(document->find_node_by_uid(uid)); };
  EXPECT_EQ(leaf(2)->links[1].source, source);
  EXPECT_EQ(leaf(2)->links[1].source_output, 0u);
  EXPECT_EQ(leaf(3)->links[0].source, nullptr);
  EXPECT_EQ(leaf(3)->links[2].source, nullptr);
  EXPECT_EQ(leaf(3)->count, 0);
  EXPECT_TRUE(logged("the link in attribute count of CTestLeaf #3 is skipped"));
  EXPECT_EQ(leaf(4)->links[0].source, source);
  EXPECT_EQ(leaf(4)->links[1].source, nullptr);
  EXPECT_TRUE(logged("no class is named CTestScene"));
  // A view in the text: no default view.
  EXPECT_EQ(document->find_node_by_uid(default_view::kViewUid), nullptr);
}

TEST_F(XmlSceneTest, NullTextUnlinksAnInput) {
  CSceneDocument* document =
      load("<orx><CTestSource id='1' /><CTestLeaf id='2' mesh='get_node_from_uid(1)' /></orx>");
  ASSERT_NE(document, nullptr);
  auto* source = dynamic_cast<TestSource*>(document->find_node_by_uid(1));
  auto* leaf = dynamic_cast<TestLeaf*>(document->find_node_by_uid(2));
  ASSERT_EQ(leaf->links[0].source, source);
  TiXmlDocument xml;
  xml.Parse("<CTestLeaf id='2' mesh='Null' />");
  resolve_xml_links(document, xml.FirstChildElement());
  EXPECT_EQ(leaf->links[0].source, nullptr);
  EXPECT_TRUE(source->get_output_links(0)->empty());
}

TEST_F(XmlSceneTest, DuplicateIdsKeepTheFirstNodeAndApplyBothLinkSets) {
  CSceneDocument* document = load(
      "<orx><CTestSource id='1' />"
      "<CTestLeaf name='first' id='2' mesh='get_node_from_uid(1)' />"
      "<CTestLeaf name='second' id='2' source='get_node_from_uid(1)' /></orx>");
  ASSERT_NE(document, nullptr);
  auto* first = dynamic_cast<TestLeaf*>(document->find_node_by_uid(2));
  EXPECT_STREQ(first->get_name(), "first");
  EXPECT_NE(first->links[0].source, nullptr);
  EXPECT_NE(first->links[1].source, nullptr);
  EXPECT_EQ(document->get_child_count(), 5u);  // 3 nodes, camera, view
}

TEST_F(XmlSceneTest, ElementsWithoutIdDrawUnusedUids) {
  crt::srand(1);
  // The first numbers of the runtime's generator from seed 1 are 41, 18467,
  // 6334: the text takes 41, so the draw goes on to 18467.
  CSceneDocument* document = load(
      "<orx><CTestSource id='41' /><CTestLeaf name='a' mesh='get_node_from_uid(41)' />"
      "<CTestLeaf name='b' id='0' /></orx>");
  ASSERT_NE(document, nullptr);
  auto* a = dynamic_cast<TestLeaf*>(document->find_node_by_uid(18467));
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->get_name(), "a");
  EXPECT_NE(a->links[0].source, nullptr);  // the link pass found it by its drawn UID
  ASSERT_NE(document->find_node_by_uid(6334), nullptr);
  EXPECT_STREQ(document->find_node_by_uid(6334)->get_name(), "b");
}

TEST_F(XmlSceneTest, DrawAfterEverySmallUidIsTakenUsesTheNextAboveTheLargest) {
  auto* document = new CSceneDocument;
  document->AddRef();
  documents.push_back(document);
  for (uint32_t uid = 1; uid <= 32767; ++uid) {
    auto* node = new TestSource;
    node->set_uid(uid);
    document->add_child(node);
  }
  TiXmlDocument xml;
  xml.Parse("<CTestLeaf /><CTestLeaf id='70000' />");
  read_xml_node(document, xml.FirstChildElement(), document);
  EXPECT_NE(document->find_node_by_uid(70001), nullptr);
  EXPECT_STREQ(xml.FirstChildElement()->Attribute("id"), "70001");
}

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

TEST_F(XmlSceneTest, FailedLoadsReturnNullWithAReason) {
  struct Case {
    const char* what;
    std::string text;
    const char* description;
  };
  const Case cases[] = {
      {"empty", "", "Error document empty."},
      {"unclosed", "<orx><CTestLeaf id='1'>", "Error reading Element value."},
      {"no orx root", "<scene><CTestLeaf /></scene>", "The document has no orx root element."},
      {"too deep", "<orx>" + nested(300) + "</orx>", "Elements nested deeper than 256 levels."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load(c.text), nullptr) << c.what;
    EXPECT_TRUE(get_xml_error().error) << c.what;
    EXPECT_STREQ(get_xml_error_description(), c.description) << c.what;
  }
  EXPECT_EQ(load_xml_scene("/nonexistent/scene.orx"), nullptr);
  EXPECT_EQ(get_fetch_error(), FETCH_ERROR_FILE_NOT_FOUND);
  EXPECT_STREQ(get_xml_error_description(), "Failed to open file");
}

TEST_F(XmlSceneTest, LoadsFromAFile) {
  char path[] = "/tmp/halvren_xml_scene_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << kScene;
  CSceneDocument* document = load_xml_scene(path);
  ASSERT_NE(document, nullptr);
  documents.push_back(document);
  EXPECT_NE(document->find_node_by_uid(12), nullptr);
  EXPECT_STREQ(document->get_base(), "/tmp/");
  EXPECT_FALSE(get_xml_error().error);
  std::remove(path);
}

// ---------------------------------------------------------------------------
// The nesting scan
// ---------------------------------------------------------------------------

TEST_F(XmlSceneTest, NestingOfExactly256LevelsIsRead) {
  std::string inner = "<CTestLeaf id='7' />";
  std::string text = "<orx>";
  for (int i = 0; i < 254; ++i) text += "<CTestGroup>";
  text += inner;
  for (int i = 0; i < 254; ++i) text += "</CTestGroup>";
  text += "</orx>";
  ASSERT_NE(load(text), nullptr);  // orx + 254 groups + the leaf = 256
  EXPECT_NE(documents.back()->find_node_by_uid(7), nullptr);
}

TEST_F(XmlSceneTest, DeepTextsAreRefusedBeforeParsing) {
  for (uint32_t levels : {257u, 50000u}) {
    std::string text = "<orx>" + nested(levels - 1) + "</orx>";
    EXPECT_EQ(load(text), nullptr) << levels;
  }
  EXPECT_TRUE(logged("nested deeper than 256 levels"));
}

// The scan must count at least as deep as TinyXML builds, on texts where a
// naive count of tags goes wrong.
TEST_F(XmlSceneTest, NestingScanFollowsTinyXml) {
  const std::string e0 = "\xE0";
  const std::string chain_utf8 = [&] {
    std::string s = "<?xml version='1.0'?>";
    for (int i = 0; i < 8; ++i) s += "<a>" + e0 + "</a>";
    return s;
  }();
  const std::string chain_entity = [] {
    std::string s;
    for (int i = 0; i < 8; ++i) s += "<a>&#x</a>x;";
    return s;
  }();
  struct Case {
    const char* what;
    std::string text;
    uint32_t depth;  // what TinyXML builds
  };
  const Case cases[] = {
      {"flat", "<a/><b></b>", 1},
      {"nested", nested(5), 5},
      {"comment", "<a><!-- <b><b><b> --></a>", 1},
      {"cdata", "<a><![CDATA[<b><b>]]></a>", 1},
      {"quoted", "<a x='<b>' y=\"/>\"><b/></a>", 2},
      {"unknown", "<a><!DOCTYPE <b>><b/></a>", 2},
      // A declaration ends at its first '>', even inside quotes; what
      // follows is no node, and the parse stops there.
      {"declaration", "<?xml version='1.0' foo='>'?><a/>", 0},
      // In UTF-8 mode a lead byte swallows the "</" after it.
      {"utf-8 chain", chain_utf8, 8},
      // Without a declaration the same bytes are one byte each.
      {"legacy chain", chain_utf8.substr(21), 1},
      // An unknown entity adds nothing to a value: this encoding is empty,
      // which TinyXML takes for UTF-8.
      {"encoding of a lone &", "<?xml encoding='&'?><a>" + e0 + "</a><a>" + e0 + "</a><a/>", 3},
      {"latin-1 declared", "<?xml version='1.0' encoding='iso-8859-1'?><a>" + e0 + "</a><a/>", 1},
      // A character reference is read back from ';' to the nearest 'x'.
      {"entity chain", chain_entity, 8},
  };
  for (const Case& c : cases) {
    std::string text = normalise_xml_text(c.text.data(), c.text.size());
    TiXmlBase::SetCondenseWhiteSpace(true);
    TiXmlDocument xml;
    xml.Parse(text.c_str());
    EXPECT_EQ(tree_depth(&xml), c.depth) << c.what;
    EXPECT_EQ(measure_xml_nesting(text.c_str(), 1000), c.depth) << c.what;
  }
  EXPECT_EQ(measure_xml_nesting(nested(300).c_str(), 256), 257u);
}

}  // namespace
