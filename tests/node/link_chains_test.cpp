// The check of a document's links once they are made: loops lose their
// closing link, chains lose the links past the deepest a document may hold,
// and each refusal is a line of the "Errors" page naming the node.
//
// The nodes are CChainNode, one input "in" and one output "out"; node k
// (UID k) is a child of the document in UID order, so the walk meets them
// in that order. A link {c, s} feeds node c's input from node s's output.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "node/document/link_chains.h"
#include "node/document/scene_document.h"
#include "node/util/log.h"
#include "node/util/user_report.h"
#include "support/small_stack.h"

namespace {

class ChainNode : public CTableNode {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(990300);
    return id;
  }
  const char* get_class_name() override { return "CChainNode"; }
  const DescriptorTable* input_table() override {
    static const DescriptorTable table(nullptr, {port_entry("in", "in", make_interface_id(990301))});
    return &table;
  }
  const DescriptorTable* output_table() override {
    static const DescriptorTable table(nullptr, {port_entry("out", "out", make_interface_id(990302))});
    return &table;
  }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &link : nullptr; }
  bool follows_input_without_recursion(uint32_t) override { return without_recursion; }

  InputLink link;
  bool without_recursion = false;
};

class LinkChainsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_log_stream(&log);
    fresh_document();
  }
  void TearDown() override {
    document->Release();
    set_max_link_depth(0);
    clear_load_problems();
    set_log_stream(nullptr);
  }
  void fresh_document() {
    if (document) document->Release();
    nodes.clear();
    clear_load_problems();
    document = new CSceneDocument;
    document->AddRef();
    document->set_name("chains.orx");
  }
  // Nodes 1..n, children of the document.
  void make_nodes(uint32_t n, bool without_recursion = false) {
    for (uint32_t uid = 1; uid <= n; ++uid) {
      auto* node = new ChainNode;
      node->set_uid(uid);
      node->without_recursion = without_recursion;
      document->add_child(node);
      nodes.push_back(node);
    }
  }
  void link(uint32_t consumer, uint32_t source) {
    nodes[source - 1]->connect_output(0, nodes[consumer - 1], 0);
  }
  // The nodes whose input is still linked, by UID.
  std::vector<uint32_t> linked() const {
    std::vector<uint32_t> uids;
    for (ChainNode* node : nodes)
      if (node->link.source) uids.push_back(node->get_uid());
    return uids;
  }

  std::ostringstream log;
  CSceneDocument* document = nullptr;
  std::vector<ChainNode*> nodes;
};

struct Case {
  const char* name;
  uint32_t nodes;
  std::vector<std::pair<uint32_t, uint32_t>> links;  // {consumer, source}
  bool without_recursion;
  std::vector<std::string> lines;  // each the start of a line after "Document chains.orx: "
  std::vector<uint32_t> kept;      // nodes still linked afterwards
  LinkCheckResult result;
};

std::vector<std::pair<uint32_t, uint32_t>> chain_of(uint32_t n) {
  std::vector<std::pair<uint32_t, uint32_t>> links;
  for (uint32_t k = 2; k <= n; ++k) links.push_back({k, k - 1});
  return links;
}

const char kLoopEnd[] =
    ". A loop has no start to build from, so nothing comes through it, which is why it draws nothing. ";

TEST_F(LinkChainsTest, LoopsAndChainsPastTheLimitLoseTheirLinks) {
  const Case cases[] = {
      {"a chain as deep as the limit", 6, chain_of(6), false, {}, {2, 3, 4, 5, 6}, {0, 0, 5}},
      {"a chain past the limit",
       9,
       chain_of(9),
       false,
       {"CChainNode #7 takes \"in\" from CChainNode #6, 6 links down a chain; chains deeper than 5 links "
        "are not followed, so this link is refused and CChainNode #7 works as if nothing were linked there."},
       {2, 3, 4, 5, 6, 8, 9},
       {0, 1, 5}},
      {"links followed without recursion", 9, chain_of(9), true, {}, {2, 3, 4, 5, 6, 7, 8, 9}, {0, 0, 0}},
      {"a node its own source",
       2,
       {{1, 1}, {2, 1}},
       false,
       {std::string("a loop of links: CChainNode #1 takes \"in\" from its own output") + kLoopEnd +
        "The link into \"in\" of CChainNode #1 is refused."},
       {2},
       {1, 0, 1}},
      {"two nodes each the other's source",
       2,
       {{1, 2}, {2, 1}},
       false,
       {std::string("a loop of links: CChainNode #1 takes \"in\" from CChainNode #2, which takes \"in\" from "
                    "CChainNode #1 again") +
        kLoopEnd + "The link into \"in\" of CChainNode #2 is refused."},
       {1},
       {1, 0, 1}},
      {"a loop of six",
       6,
       {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 1}},
       false,
       {std::string(
            "a loop of links: CChainNode #1 takes \"in\" from CChainNode #2, which takes \"in\" from "
            "CChainNode #3, which takes \"in\" from CChainNode #4, and so on round a loop of 6 nodes to "
            "CChainNode #6, which takes \"in\" from CChainNode #1 again") +
        kLoopEnd + "The link into \"in\" of CChainNode #6 is refused."},
       {1, 2, 3, 4, 5},
       {1, 0, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_document();
    make_nodes(c.nodes, c.without_recursion);
    for (auto [consumer, source] : c.links) link(consumer, source);
    set_max_link_depth(5);
    const LinkCheckResult result = check_link_chains(document);
    EXPECT_EQ(result.loops, c.result.loops);
    EXPECT_EQ(result.too_deep, c.result.too_deep);
    EXPECT_EQ(result.deepest, c.result.deepest);
    std::vector<std::string> expected;
    for (const std::string& line : c.lines) expected.push_back("Document chains.orx: " + line);
    EXPECT_EQ(load_problems(), expected);
    EXPECT_FALSE(load_had_problems());  // notices: the document loads
    EXPECT_EQ(linked(), c.kept);
    // A second check finds nothing left to refuse.
    clear_load_problems();
    EXPECT_EQ(check_link_chains(document).loops + check_link_chains(document).too_deep, 0u);
    EXPECT_TRUE(load_problems().empty());
  }
}

TEST_F(LinkChainsTest, RefusalsPastTwentyAreCounted) {
  make_nodes(30);
  for (uint32_t uid = 1; uid <= 30; ++uid) link(uid, uid);
  EXPECT_EQ(check_link_chains(document).loops, 30u);
  ASSERT_EQ(load_problems().size(), kReportedLinkRefusals + 1);
  EXPECT_EQ(
      load_problems().back(),
      "Document chains.orx: 10 further links are refused for a loop or a chain deeper than 1000 links.");
  EXPECT_TRUE(linked().empty());
}

// The walk itself holds no recursion: a chain far deeper than the limit,
// met from its end (node k takes from node k + 1), is measured and cut on a
// small stack.
TEST_F(LinkChainsTest, LongChainsAreWalkedWithoutRecursion) {
  constexpr uint32_t kNodes = 20000;
  constexpr uint32_t kLimit = kDefaultMaxLinkDepth;
  make_nodes(kNodes);
  for (uint32_t k = 1; k < kNodes; ++k) link(k, k + 1);
  LinkCheckResult result;
  ASSERT_TRUE(run_on_small_stack(kSmallStack, [&] { result = check_link_chains(document); }));
  // From the top: kLimit links kept, the next refused, and so on.
  EXPECT_EQ(result.too_deep, (kNodes - 1) / (kLimit + 1));
  EXPECT_EQ(result.deepest, kLimit);
  EXPECT_EQ(load_problems().size(), result.too_deep);
  const uint32_t cut = kNodes - kLimit - 1;  // the first node past the limit
  EXPECT_EQ(nodes[cut - 1]->link.source, nullptr);
  EXPECT_EQ(nodes[cut]->link.source, nodes[cut + 1]);
}

}  // namespace
