// Bools and string table entries in XML documents: every value a node holds
// survives a save and a reload.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/registry/registered_classes.h"
#include "node/document/scene_document.h"
#include "node/values/value_objects.h"
#include "node/document/xml_scene.h"
#include "support/scene/scene_stand_ins.h"

namespace {

constexpr uint32_t kFlagKey = 990080;

// A bool port "on" (default true), a bool entry "visible" (default true)
// and a string entry "note".
class FlagNode : public CTableNode {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(kFlagKey);
    return id;
  }
  const char* get_class_name() override { return "CFlagNode"; }
  const DescriptorTable* input_table() override {
    static const DescriptorTable table(nullptr, {value_port_entry("on", "on", type_code::kBool)});
    return &table;
  }
  const DescriptorTable* attribute_table() override {
    static const DescriptorTable table(
        nullptr, {HALVREN_ATTRIBUTE(FlagNode, visible, "visible", "visible", type_code::kBool),
                  HALVREN_ATTRIBUTE(FlagNode, note, "note", "note", type_code::kString)});
    return &table;
  }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &link : nullptr; }
  IUnknown* get_input_value(uint32_t input) override { return input == 0 ? &on : nullptr; }

  InputLink link;
  TValueObject<type_code::kBool> on{this, true};
  bool visible = true;
  std::string note = "default note";
};

class XmlBoolStringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_stand_ins();
    g_class_registry.register_class({kFlagKey, "CFlagNode", "flags", &create_node_of<FlagNode>, 40});
    set_log_stream(&log);
  }
  void TearDown() override {
    for (CSceneDocument* document : documents) document->Release();
    set_log_stream(nullptr);
    clear_registry();
  }
  CSceneDocument* load(const std::string& text) {
    CSceneDocument* document = load_xml_scene_from_text(text.data(), text.size(), "flags.orx");
    if (document) documents.push_back(document);
    return document;
  }
  static std::string save(CSceneDocument* document) {
    std::ostringstream out;
    write_xml_document(document, out);
    return out.str();
  }
  FlagNode* flags(CSceneDocument* document, uint32_t uid = 1) {
    return dynamic_cast<FlagNode*>(document->find_node_by_uid(uid));
  }

  std::ostringstream log;
  std::vector<CSceneDocument*> documents;
};

TEST_F(XmlBoolStringTest, BoolTextsOnAPortAndATableEntry) {
  const struct {
    const char* text;
    bool read;  // false: the default (true) stays
    bool value;
    bool logged;
  } cases[] = {
      {"true", true, true, false},  {"FALSE", true, false, false}, {"1", true, true, false},
      {"0", true, false, false},    {" 7", true, true, false},     {"-0", true, false, false},
      {"yes", false, true, true},   {"", false, true, false},      {"truex", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    log.str("");
    CSceneDocument* document =
        load(std::string("<orx><CFlagNode id='1' on='") + c.text + "' visible='" + c.text + "' /></orx>");
    ASSERT_NE(document, nullptr);
    FlagNode* node = flags(document);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->on.get(), c.value);
    EXPECT_EQ(node->visible, c.value);
    const std::string text = log.str();
    size_t lines = 0;
    for (size_t at = text.find("is not a bool"); at != std::string::npos; at = text.find("is not a bool", at + 1))
      ++lines;
    EXPECT_EQ(lines, c.logged ? 2u : 0u) << text;  // one for the port, one for the entry
    if (c.logged) {
      EXPECT_NE(text.find(std::string("'") + c.text + "' is not a bool (true, false or a number) for on of "
                                                       "CFlagNode #1; the value stays."),
                std::string::npos)
          << text;
      EXPECT_NE(text.find("for visible of CFlagNode #1"), std::string::npos) << text;
    }
  }
}

TEST_F(XmlBoolStringTest, EveryValueSurvivesASaveAndAReload) {
  CSceneDocument* first = load("<orx><CFlagNode id='1' /><CTestView id='2' /></orx>");
  ASSERT_NE(first, nullptr);
  FlagNode* node = flags(first);
  ASSERT_NE(node, nullptr);
  node->on.set(0, false);
  node->visible = false;
  node->note = std::string("tab\there\r\nline 2 <a href='x'>&amp;</a> \xC3\xA9t\xC3\xA9 \"q\"");

  const std::string saved = save(first);
  EXPECT_NE(saved.find(" on='false'"), std::string::npos) << saved;
  EXPECT_NE(saved.find(" visible='false' note='tab&#9;here&#13;&#10;line 2 &lt;a href=&apos;x&apos;>&amp;amp;"
                       "&lt;/a> \xC3\xA9t\xC3\xA9 \"q\"'"),
            std::string::npos)
      << saved;

  CSceneDocument* second = load(saved);
  ASSERT_NE(second, nullptr);
  FlagNode* again = flags(second);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->on.get(), false);
  EXPECT_EQ(again->visible, false);
  // Its letters are written as they are held (UTF-8) and come back as they
  // were, as every name and string port does.
  EXPECT_EQ(again->note, node->note);
  // From then on the text is a fixed point: saving the reloaded document
  // and loading it again changes nothing.
  const std::string resaved = save(second);
  CSceneDocument* third = load(resaved);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(flags(third)->note, again->note);
  EXPECT_EQ(save(third), resaved);
}

// Documents written before bools and string entries were saved keep their
// meaning: absent attributes keep the defaults.
TEST_F(XmlBoolStringTest, OlderDocumentsKeepTheDefaults) {
  CSceneDocument* document = load("<orx><CFlagNode id='1' /></orx>");
  ASSERT_NE(document, nullptr);
  FlagNode* node = flags(document);
  EXPECT_TRUE(node->on.get());
  EXPECT_TRUE(node->visible);
  EXPECT_EQ(node->note, "default note");
}

}  // namespace
