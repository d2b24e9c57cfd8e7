// Texts in any script through the documents: the XML reader, the writer
// and the reader again, and the binary reader followed by the XML writer
// and reader, for names in every script and for the older documents
// written in the Windows-1252 code page (tests/support/names_in_scripts.h).
// Every row loads without a failure, holds its UTF-8 text, is saved as that
// text, and saving what was read back writes the same bytes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "node/registry/class_registry.h"
#include "node/util/log.h"
#include "node/util/user_report.h"
#include "platform/utf8.h"
#include "support/names_in_scripts.h"
#include "support/scene/scene_stand_ins.h"
#include "support/scene_bytes.h"

namespace {

using halvren_test::DocumentText;
using halvren_test::kDocumentTexts;

constexpr char kDeclaration[] = "<?xml version='1.0' encoding='utf-8' ?>\n";
constexpr char kConverted[] = "it is not UTF-8, so it is read as Windows-1252";

class DocumentTextsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_stand_ins();
    set_log_stream(&log);
    clear_load_problems();
  }
  void TearDown() override {
    for (CSceneDocument* document : documents) document->Release();
    set_log_stream(nullptr);
    clear_registry();
    clear_load_problems();
  }
  CSceneDocument* keep(CSceneDocument* document) {
    if (document) documents.push_back(document);
    return document;
  }
  CSceneDocument* load(const std::string& text) {
    return keep(load_xml_scene_from_text(text.data(), text.size(), "texts.orx"));
  }
  static std::string save(CSceneDocument* document) {
    std::ostringstream out;
    write_xml_document(document, out);
    return out.str();
  }
  bool logged(const std::string& text) const { return log.str().find(text) != std::string::npos; }

  // Saves the document, reads the text back and saves that: the first text
  // is UTF-8 and the second the same bytes. Returns the document read back.
  CSceneDocument* save_and_reload(CSceneDocument* document) {
    const std::string saved = save(document);
    EXPECT_TRUE(platform::is_valid_utf8(saved)) << saved;
    CSceneDocument* again = load(saved);
    EXPECT_NE(again, nullptr) << saved;
    if (!again) return nullptr;
    EXPECT_EQ(save(again), saved);
    return again;
  }

  std::ostringstream log;
  std::vector<CSceneDocument*> documents;
};

// The text as a node name and as a string port, at the top and inside a
// group, in an XML document that declares UTF-8 (as the writer always has).
TEST_F(DocumentTextsTest, XmlNamesAndStringsInAnyScriptSurviveSaveAndReload) {
  for (const DocumentText& c : kDocumentTexts) {
    SCOPED_TRACE(c.what);
    log.str("");
    clear_load_problems();
    CSceneDocument* document = load(std::string(kDeclaration) + "<orx>\n<CTestLeaf id='1' name='" + c.stored +
                                     "' label='" + c.stored + "' />\n<CTestGroup id='2' name='" + c.stored +
                                     "'><CTestLeaf id='3' name='" + c.stored + "' /></CTestGroup>\n"
                                     "<CTestView id='9' />\n</orx>\n");
    ASSERT_NE(document, nullptr) << log.str();
    EXPECT_TRUE(load_problems().empty()) << load_problems().front();
    EXPECT_EQ(logged(kConverted), c.stored != c.held) << log.str();
    const std::string saved = save(document);
    EXPECT_NE(saved.find("<CTestLeaf name='" + c.held + "' id='1'"), std::string::npos) << saved;
    EXPECT_NE(saved.find(" label='" + c.held + "'"), std::string::npos) << saved;

    for (CSceneDocument* read : {document, save_and_reload(document)}) {
      ASSERT_NE(read, nullptr);
      auto* leaf = dynamic_cast<TestLeaf*>(read->find_node_by_uid(1));
      ASSERT_NE(leaf, nullptr);
      EXPECT_EQ(leaf->get_name(), c.held);
      EXPECT_EQ(leaf->label.get(), c.held);
      ASSERT_NE(read->find_node_by_uid(2), nullptr);
      EXPECT_EQ(read->find_node_by_uid(2)->get_name(), c.held);
      ASSERT_NE(read->find_node_by_uid(3), nullptr);
      EXPECT_EQ(read->find_node_by_uid(3)->get_name(), c.held);
    }
    EXPECT_TRUE(load_problems().empty());
  }
}

// Each name of a binary document is taken as it is when it is UTF-8 and
// converted when it is not, at the top and among a group's children; the
// XML writer then writes it in UTF-8.
TEST_F(DocumentTextsTest, BinaryNamesComeInAsUtf8AndAreSavedAsXml) {
  for (const DocumentText& c : kDocumentTexts) {
    SCOPED_TRACE(c.what);
    SceneBytes bytes;
    bytes.record(stand_in::kLeaf, 0, 5, c.stored.c_str())
        .record(stand_in::kGroup, 1, 6, c.stored.c_str())
        .record(stand_in::kLeaf, 0, 7, c.stored.c_str())
        .end();
    CSceneDocument* document = keep(read_scene_bytes(bytes.bytes()));
    ASSERT_NE(document, nullptr);
    // The scene the reader makes has no UID, which each XML read would draw
    // anew; given one, what is saved is saved again unchanged.
    ASSERT_GT(document->get_child_count(), 0u);
    document->get_child(0)->set_uid(1);
    for (CSceneDocument* read : {document, save_and_reload(document)}) {
      ASSERT_NE(read, nullptr);
      for (uint32_t uid : {5u, 6u, 7u}) {
        ASSERT_NE(read->find_node_by_uid(uid), nullptr) << uid;
        EXPECT_EQ(read->find_node_by_uid(uid)->get_name(), c.held) << uid;
      }
    }
  }
}

// A text that did not come from a document may hold bytes that start no
// UTF-8 character (a file name on disk in another encoding). Written as
// they are they would make the whole document read back as Windows-1252,
// changing every other text in it; each is written as the character the
// reader would make of it, and the document's UTF-8 texts come back
// unchanged. White space other than blanks is kept by references.
TEST_F(DocumentTextsTest, BytesThatAreNoUtf8LeaveTheOtherTextsOfASavedDocumentAlone) {
  CSceneDocument* first = load("<orx><CTestLeaf id='1' /><CTestLeaf id='2' /><CTestLeaf id='3' />"
                               "<CTestView id='9'/></orx>");
  ASSERT_NE(first, nullptr);
  const std::string white = "tab\there\nline\rcr";
  const std::string utf8 = "\xD0\x9A\xD1\x83\xD0\xB1 caf\xC3\xA9 \xF0\x9F\x8D\xA9";
  first->find_node_by_uid(1)->set_name(white.c_str());
  first->find_node_by_uid(2)->set_name(utf8.c_str());
  // A lone lead byte, a Windows-1252 letter before a quote, a stray
  // continuation byte, a lead cut short at the end.
  first->find_node_by_uid(3)->set_name("\xE5 caf\xE9' \x80 end\xC3");
  dynamic_cast<TestLeaf*>(first->find_node_by_uid(1))->label.set(0, std::string("a\tb\nc ") + utf8);
  const std::string saved = save(first);
  EXPECT_TRUE(platform::is_valid_utf8(saved)) << saved;
  EXPECT_NE(saved.find("name='tab&#9;here&#10;line&#13;cr'"), std::string::npos) << saved;
  EXPECT_NE(saved.find("name='" + utf8 + "'"), std::string::npos) << saved;
  EXPECT_NE(saved.find("name='\xC3\xA5 caf\xC3\xA9&apos; \xE2\x82\xAC end\xC3\x83'"), std::string::npos) << saved;

  CSceneDocument* second = save_and_reload(first);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(logged(kConverted)) << log.str();
  EXPECT_EQ(second->find_node_by_uid(1)->get_name(), white);
  EXPECT_EQ(second->find_node_by_uid(2)->get_name(), utf8);
  EXPECT_STREQ(second->find_node_by_uid(3)->get_name(), "\xC3\xA5 caf\xC3\xA9' \xE2\x82\xAC end\xC3\x83");
  EXPECT_EQ(dynamic_cast<TestLeaf*>(second->find_node_by_uid(1))->label.get(), std::string("a\tb\nc ") + utf8);
}

// The parser reads the text as UTF-8 whatever its declaration names (after
// conversion it is UTF-8): a character reference gives the character's
// UTF-8 bytes, never a single byte of it, with or without a declaration.
TEST_F(DocumentTextsTest, CharacterReferencesComeInAsUtf8WhateverTheDeclaration) {
  for (const char* declaration : {"", "<?xml version='1.0' ?>", "<?xml version='1.0' encoding='iso-8859-1' ?>"}) {
    SCOPED_TRACE(declaration);
    CSceneDocument* document =
        load(std::string(declaration) + "<orx><CTestLeaf id='1' name='&#252;&#x20AC;&#x1F369;' /></orx>");
    ASSERT_NE(document, nullptr);
    EXPECT_STREQ(document->find_node_by_uid(1)->get_name(), "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x8D\xA9");
  }
  // A text that is valid UTF-8 is UTF-8, whatever a code page would have
  // made of its bytes.
  CSceneDocument* document = load("<orx><CTestLeaf id='1' name='x\xC2\xA3y' /></orx>");
  ASSERT_NE(document, nullptr);
  EXPECT_STREQ(document->find_node_by_uid(1)->get_name(), "x\xC2\xA3y");
}

// Every prefix of a document in many scripts, and of one in the code page,
// either loads with UTF-8 names or is refused as cut short: a cut inside a
// character makes the text no UTF-8, and its conversion must not hide the
// cut or read past the text.
TEST_F(DocumentTextsTest, EveryPrefixLoadsInUtf8OrIsCutShort) {
  std::string utf8 = kDeclaration + std::string("<orx>\n");
  std::string code_page = utf8;
  uint32_t uid = 1;
  for (const DocumentText& c : kDocumentTexts) {
    std::string& text = c.stored == c.held ? utf8 : code_page;
    text += "<CTestLeaf id='" + std::to_string(uid++) + "' name='" + c.stored + "' label='" + c.stored + "' />\n";
  }
  utf8 += "</orx>\n";
  code_page += "</orx>\n";
  const std::string cut = "XML scene texts.orx: it is cut short (it ends before its elements are closed).";
  for (const std::string& whole : {utf8, code_page}) {
    int refused = 0;
    int converted = 0;
    for (size_t n = 1; n <= whole.size(); ++n) {
      clear_load_problems();
      log.str("");
      const std::string prefix = whole.substr(0, n);
      if (CSceneDocument* document = load(prefix)) {
        for (const auto& [id, node] : document->uid_map())
          EXPECT_TRUE(platform::is_valid_utf8(node->get_name())) << n << ": " << node->get_name();
      } else if (get_xml_error().error &&
                 std::string(get_xml_error_description()) != "The document has no orx root element.") {
        ++refused;
        ASSERT_FALSE(load_problems().empty()) << n;
        EXPECT_EQ(load_problems().back(), cut) << n;
      }
      converted += logged(kConverted) ? 1 : 0;
    }
    EXPECT_GT(refused, 100);
    EXPECT_GT(converted, 0);
  }
}

}  // namespace
