// The XML reader against floods of small elements, which cost a few bytes
// of text each and hundreds of bytes once parsed: each tag that names no
// class is logged once with its count, every element passes the checkpoint
// of long work, the parsed tree is charged to the memory budget before it
// is made (at least what TinyXML takes, and refused past the budget with
// its reason), and a load lets the tree go as it reads it.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "node/util/log.h"
#include "node/util/long_work.h"
#include "node/util/memory_budget_hook.h"
#include "node/util/user_report.h"
#include "platform/sanitizers.h"
#include "support/scene/scene_stand_ins.h"

#ifdef HALVREN_ADDRESS_SANITIZER
#include <sanitizer/allocator_interface.h>
#endif

namespace {

// The bytes the heap holds for the program now (under the sanitizer, what
// was asked for; else the C library's blocks, bookkeeping included).
uint64_t heap_in_use() {
#ifdef HALVREN_ADDRESS_SANITIZER
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

std::string repeated(const std::string& piece, int count) {
  std::string text;
  text.reserve(piece.size() * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) text += piece;
  return text;
}

// A budget of a given limit that keeps one holder's charge, as the mesh
// budget does.
struct FakeBudget {
  static inline uint64_t limit = 0;
  static inline uint64_t charged = 0;
  static inline const void* holder = nullptr;
  static bool charge(const void* h, uint64_t bytes) {
    if (bytes > limit) return false;
    holder = h;
    charged = bytes;
    return true;
  }
  static void release(const void* h) {
    if (h == holder) charged = 0;
  }
  static uint64_t get_limit() { return limit; }
  static uint64_t in_use() { return charged; }
  static constexpr MemoryBudget kHooks{charge, release, get_limit, in_use};
};

// What the checkpoints of a read saw: how many passed (and how many once
// the log showed a node read), the budget's charge, and the heap at the
// first and the last.
struct Checkpoints {
  static inline const std::ostringstream* log = nullptr;
  static inline uint64_t count = 0, after_a_node = 0;
  static inline uint64_t first_heap = 0, last_heap = 0, charge_seen = 0;
  static void reset() { count = after_a_node = first_heap = last_heap = charge_seen = 0; }
  static void handler(const char* step) {
    if (std::string(step) != "reading a document") return;
    const uint64_t heap = heap_in_use();
    if (count++ == 0) first_heap = heap;
    last_heap = heap;
    charge_seen = std::max(charge_seen, FakeBudget::charged);
    if (log && log->str().find("Reading node") != std::string::npos) ++after_a_node;
  }
};

class XmlFloodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_registry_with_stand_ins();
    set_log_stream(&log);
    clear_load_problems();
    Checkpoints::reset();
    Checkpoints::log = &log;
    FakeBudget::charged = 0;
    FakeBudget::holder = nullptr;
  }
  void TearDown() override {
    set_long_work_handler(nullptr);
    set_memory_budget(nullptr);
    for (CSceneDocument* document : documents) document->Release();
    set_log_stream(nullptr);
    clear_registry();
  }
  CSceneDocument* load(const std::string& text) {
    CSceneDocument* document = load_xml_scene_from_text(text.data(), text.size(), "c:\\scenes\\flood.orx");
    if (document) documents.push_back(document);
    return document;
  }
  size_t lines_with(const std::string& text) const {
    size_t count = 0;
    std::istringstream lines(log.str());
    for (std::string line; std::getline(lines, line);) count += line.find(text) != std::string::npos;
    return count;
  }

  std::ostringstream log;
  std::vector<CSceneDocument*> documents;
};

TEST_F(XmlFloodsTest, EachTagThatNamesNoClassIsLoggedOnceWithItsCount) {
  std::string tags;
  for (int i = 0; i < 20; ++i) tags += "<t" + std::to_string(i) + "/>";
  // Two tags counted, a known node among them, the children of an unknown
  // element skipped with it, and more distinct tags than are named.
  CSceneDocument* document =
      load("<orx>" + repeated("<a/>", 1000) + "<CTestLeaf id='1' />" +
           repeated("<b><CTestLeaf id='9' /></b>", 3) + tags + repeated("<a/>", 234) + "</orx>");
  ASSERT_NE(document, nullptr);
  EXPECT_NE(document->find_node_by_uid(1), nullptr);
  EXPECT_EQ(document->find_node_by_uid(9), nullptr);
  const std::string prefix = "XML scene c:\\scenes\\flood.orx: ";
  EXPECT_EQ(lines_with(prefix + "no class is named a: 1,234 elements, skipped with their children."), 1u)
      << log.str();
  EXPECT_EQ(lines_with(prefix + "no class is named b: 3 elements, skipped with their children."), 1u);
  EXPECT_EQ(lines_with(prefix + "no class is named t0: 1 element, skipped with its children."), 1u);
  EXPECT_EQ(lines_with("no class is named t13: 1 element"), 1u);
  EXPECT_EQ(lines_with("no class is named"), 16u) << "a, b and the first 14 t tags";
  EXPECT_EQ(lines_with(prefix + "and 6 elements more whose tags name no class (past the first 16 such tags), "
                                "skipped with their children."),
            1u)
      << log.str();
}

// Past the first node read, each element passes a checkpoint, those whose
// tags name no class too.
TEST_F(XmlFloodsTest, EveryElementPassesTheCheckpointKnownOrNot) {
  set_long_work_handler(Checkpoints::handler);
  ASSERT_NE(load("<orx><CTestLeaf />" + repeated("<a/>", 500) + repeated("<CTestLeaf />", 300) + "</orx>"),
            nullptr);
  EXPECT_GE(Checkpoints::after_a_node, 801u);
}

// For each shape of element, what the scan says the tree takes against
// what TinyXML's tree of 20,000 of them holds on the heap: never less, and
// for the bare elements of a flood (no strings past what fits in a node)
// hardly more, so that a text the budget can hold is not refused.
TEST_F(XmlFloodsTest, TheTreesChargeCoversWhatTinyXmlTakes) {
  const struct {
    const char* piece;
    bool tight;
  } cases[] = {
      {"<a/>", true},
      {"<CListElem name='e'/>", true},
      {"<e k='a value longer than fifteen bytes' link='get_node_from_uid(123456789)'/>", false},
      {"<element_with_a_long_tag_name/>", false},
      {"<e>a text between the tags, longer than fifteen bytes</e>", false},
      {"<e>short</e>", true},
      {"<!-- a comment of some length, past fifteen bytes -->", false},
      {"<e><![CDATA[some character data]]></e>", false},
      {"<e\n  a='1'\n  b='2'\n  c='3'\n/>", true},
      {"<?xml version='1.0' encoding='utf-8' ?>", false},
      {"<!DOCTYPE something of its own>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.piece);
    const std::string text = "<orx>" + repeated(c.piece, 20000) + "</orx>";
    const std::string normalised = normalise_xml_text(text.data(), text.size());
    const XmlTextShape shape = measure_xml_text(normalised.c_str(), kMaxXmlNesting, true);
    EXPECT_GE(shape.elements + shape.texts + shape.others, 20000u);
    const uint64_t before = heap_in_use();
    TiXmlDocument xml("flood");
    ASSERT_TRUE(parse_xml_text(xml, text.data(), text.size()));
    const uint64_t taken = heap_in_use() - before;
    std::printf("%s: %.1f bytes each charged, %.1f taken\n", c.piece, shape.tree_bytes() / 20000.0,
                taken / 20000.0);
    EXPECT_GE(shape.tree_bytes(), taken);
    if (c.tight) {
      EXPECT_LE(shape.tree_bytes(), taken + taken / 8);
    }
  }
}

TEST_F(XmlFloodsTest, ATreePastTheBudgetIsRefusedWithItsReason) {
  set_memory_budget(&FakeBudget::kHooks);
  FakeBudget::limit = 1 << 20;
  EXPECT_EQ(load("<orx>" + repeated("<a/>", 10000) + "<CTestLeaf name='x' />" + "</orx>"), nullptr);
  ASSERT_FALSE(load_problems().empty());
  EXPECT_EQ(
      load_problems().front(),
      "XML scene c:\\scenes\\flood.orx: its 10,002 elements and 1 attribute would take 2.1 MiB once parsed, "
      "more than the memory budget has left (1.0 MiB of 1.0 MiB), so it is not read.");
  EXPECT_EQ(FakeBudget::charged, 0u);
  EXPECT_EQ(lines_with("Reading node"), 0u);
}

// The charge stands while the tree is read and goes with it; the elements
// are let go as they are read, so the tree and the nodes made from it are
// never both whole.
TEST_F(XmlFloodsTest, ALoadChargesItsTreeAndLetsItGoAsItReads) {
  set_memory_budget(&FakeBudget::kHooks);
  FakeBudget::limit = 64 << 20;
  set_long_work_handler(Checkpoints::handler);
  const std::string text = "<orx>" + repeated("<a/>", 20000) + "<CTestSource id='1' />" +
                           "<CTestLeaf id='2' source='get_node_from_uid(1)' /></orx>";
  const std::string normalised = normalise_xml_text(text.data(), text.size());
  const uint64_t tree = measure_xml_text(normalised.c_str(), kMaxXmlNesting, true).tree_bytes();
  CSceneDocument* document = load(text);
  ASSERT_NE(document, nullptr);
  EXPECT_EQ(Checkpoints::charge_seen, tree);
  EXPECT_EQ(FakeBudget::charged, 0u);
  EXPECT_LT(Checkpoints::last_heap + tree / 2, Checkpoints::first_heap)
      << "the first checkpoint saw " << Checkpoints::first_heap << " bytes, the last "
      << Checkpoints::last_heap;
  // The link pass still finds what it reads, once what it would pass over
  // is gone (the source among them).
  auto* leaf = dynamic_cast<TestLeaf*>(document->find_node_by_uid(2));
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->links[1].source, document->find_node_by_uid(1));
}

}  // namespace
