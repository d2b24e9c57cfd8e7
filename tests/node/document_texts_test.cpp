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
constexpr char kConverted[] = "not UTF-8 and read as Windows-1252";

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
// they are they would make their whole text read back as Windows-1252;
// each is written as its Windows-1252 character, the document stays UTF-8
// and its UTF-8 texts come back unchanged. White space other than blanks
// is kept by references.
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

// Each text is judged on its own: a stray byte (a Windows-1252 letter) makes
// only the text it stands in read as Windows-1252, wherever it stands, with
// or without a byte order mark; a comment changes no text. The other names
// stay UTF-8 through read, save and read.
TEST_F(DocumentTextsTest, AStrayByteChangesOnlyTheTextItStandsIn) {
  const std::string cube = "\xD0\x9A\xD1\x83\xD0\xB1";  // Куб
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* what;
    std::string start;  // before the declaration
    std::string comment;
    std::string stored;  // node 2's name in the file
    std::string held;    // ... once read
    const char* logged;  // the log's count of code-page texts, or null
  };
  const Case cases[] = {
      {"a stray byte in a comment", "", "<!-- caf\xE9 -->\n", cube, cube, nullptr},
      {"a stray byte in a comment, byte order mark", bom, "<!-- caf\xE9 -->\n", cube, cube, nullptr},
      {"a stray byte in one name", "", "", "caf\xE9", "caf\xC3\xA9", ": 1 text is not UTF-8"},
      {"a stray byte in one name, byte order mark", bom, "", "caf\xE9", "caf\xC3\xA9", ": 1 text is not UTF-8"},
      // The whole text is read in the code page, not byte by byte.
      {"UTF-8 and a stray byte in one name", "", "", cube + "\xE9",
       "\xC3\x90\xC5\xA1\xC3\x91\xC6\x92\xC3\x90\xC2\xB1\xC3\xA9", ": 1 text is not UTF-8"},
      // What a reference makes is a character, not bytes of the code page.
      {"a reference and a stray byte in one name", "", "", "&#1050;caf\xE9&#x20AC;",
       "\xD0\x9A" "caf\xC3\xA9\xE2\x82\xAC", ": 1 text is not UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    log.str("");
    CSceneDocument* document =
        load(c.start + kDeclaration + "<orx>\n" + c.comment + "<CTestLeaf id='1' name='" + cube + "' label='" +
             cube + "' />\n<CTestLeaf id='2' name='" + c.stored + "' />\n<CTestGroup id='3' name='" + cube +
             "'><CTestLeaf id='4' name='" + cube + "' /></CTestGroup>\n<CTestView id='9' />\n</orx>\n");
    ASSERT_NE(document, nullptr) << log.str();
    EXPECT_EQ(logged(kConverted), c.logged != nullptr) << log.str();
    if (c.logged) EXPECT_TRUE(logged(std::string(c.logged) + " and read as Windows-1252")) << log.str();
    for (CSceneDocument* read : {document, save_and_reload(document)}) {
      ASSERT_NE(read, nullptr);
      for (uint32_t uid : {1u, 3u, 4u}) {
        ASSERT_NE(read->find_node_by_uid(uid), nullptr) << uid;
        EXPECT_EQ(read->find_node_by_uid(uid)->get_name(), cube) << uid;
      }
      EXPECT_EQ(dynamic_cast<TestLeaf*>(read->find_node_by_uid(1))->label.get(), cube);
      ASSERT_NE(read->find_node_by_uid(2), nullptr);
      EXPECT_EQ(read->find_node_by_uid(2)->get_name(), c.held);
    }
  }
}

// Many texts in the code page make one log line, which names the first few
// by line and counts the rest.
TEST_F(DocumentTextsTest, TextsReadInTheCodePageMakeOneBoundedLogLine) {
  std::string text = "<orx>\n";
  for (int i = 1; i <= 30; ++i) text += "<CTestLeaf id='" + std::to_string(i) + "' name='caf\xE9' />\n";
  ASSERT_NE(load(text + "</orx>\n"), nullptr);
  const std::string lines = log.str();
  EXPECT_EQ(lines.find(kConverted), lines.rfind(kConverted)) << lines;
  EXPECT_TRUE(logged("XML text texts.orx: 30 texts are not UTF-8 and read as Windows-1252")) << lines;
  EXPECT_TRUE(logged("line 2, \"name\" of CTestLeaf; line 3, \"name\" of CTestLeaf;")) << lines;
  EXPECT_TRUE(logged("line 9, \"name\" of CTestLeaf; and 22 more.\n")) << lines;
}

// A name of a binary document is judged whole, however long: a stray byte
// past the bytes a name keeps makes it Windows-1252 just as one inside
// them does, and the document's other names stay UTF-8.
TEST_F(DocumentTextsTest, ABinaryNameIsJudgedWholeWhereverItsStrayByteStands) {
  const std::string cube = "\xD0\x9A\xD1\x83\xD0\xB1";  // Куб
  const std::string cube_in_code_page = "\xC3\x90\xC5\xA1\xC3\x91\xC6\x92\xC3\x90\xC2\xB1";
  for (size_t at : {100u, 300u}) {
    SCOPED_TRACE(at);
    std::string name = cube + std::string(at - cube.size(), 'a') + "\xE9" + std::string(20, 'b');
    SceneBytes bytes;
    bytes.record(stand_in::kLeaf, 0, 5, cube.c_str()).record(stand_in::kLeaf, 0, 6, name.c_str()).end();
    CSceneDocument* document = keep(read_scene_bytes(bytes.bytes()));
    ASSERT_NE(document, nullptr);
    ASSERT_GT(document->get_child_count(), 0u);
    document->get_child(0)->set_uid(1);
    // What is kept of the name: its first 255 bytes, in the code page.
    std::string held = platform::windows_1252_to_utf8(name.substr(0, kMaxBinaryNameBytes));
    ASSERT_EQ(held.substr(0, cube_in_code_page.size()), cube_in_code_page);
    for (CSceneDocument* read : {document, save_and_reload(document)}) {
      ASSERT_NE(read, nullptr);
      ASSERT_NE(read->find_node_by_uid(5), nullptr);
      EXPECT_EQ(read->find_node_by_uid(5)->get_name(), cube);
      ASSERT_NE(read->find_node_by_uid(6), nullptr);
      EXPECT_EQ(read->find_node_by_uid(6)->get_name(), held);
    }
  }
}

// Every prefix of a document in many scripts, and of one in the code page,
// either loads with UTF-8 names or is refused as cut short: a cut inside a
// character leaves a stray byte, which must neither hide the cut nor read
// past the text.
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
    // A prefix that loads ends between characters: only the code page's
    // texts are ever read as Windows-1252.
    EXPECT_EQ(converted > 0, whole == code_page);
  }
}

}  // namespace
