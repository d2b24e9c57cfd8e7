// Sections:
//   1. The limit
//   2. Links in words
//   3. The walk
#include "node/document/link_chains.h"

#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

#include "node/document/scene_document.h"
#include "node/document/xml_scene.h"
#include "node/node_iterator.h"
#include "node/ports.h"
#include "node/util/long_work.h"
#include "node/util/user_report.h"

// ---------------------------------------------------------------------------
// 1. The limit
// ---------------------------------------------------------------------------
namespace {
std::atomic<uint32_t> g_max_link_depth{kDefaultMaxLinkDepth};

constexpr uint32_t kCheckpointSteps = 1024;
// A loop is named by this many of its nodes at most.
constexpr size_t kLoopNodesNamed = 4;
}  // namespace

uint32_t max_link_depth() { return g_max_link_depth.load(std::memory_order_relaxed); }

void set_max_link_depth(uint32_t depth) {
  g_max_link_depth.store(depth ? depth : kDefaultMaxLinkDepth, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// 2. Links in words
// ---------------------------------------------------------------------------
namespace {

// The source of the node's input, or null when it is not linked.
INode* link_source(INode* node, uint32_t input) {
  if (auto* base = dynamic_cast<CNodeBase*>(node)) {
    if (const InputLink* link = base->get_input_storage(input)) return link->source;
  }
  // A node without storage for the input may still answer its port.
  PortHandle port = input_port(node, input);
  PortHandle peer = port_peer(port.get());
  return peer ? peer->get_owner() : nullptr;
}

uint32_t link_weight(INode* node, uint32_t input) {
  auto* base = dynamic_cast<CNodeBase*>(node);
  return base && base->follows_input_without_recursion(input) ? 0 : 1;
}

std::string input_key(INode* node, uint32_t input) {
  PortHandle port = input_port(node, input);
  const char* key = port ? port->get_key() : nullptr;
  return key && *key ? key : "#" + std::to_string(input);
}

// "<node> takes "key" from"
std::string takes(INode* node, uint32_t input) {
  return node_in_words(node) + " takes \"" + input_key(node, input) + "\" from";
}

// Cuts the link into the node's input, keeping its text on the node so the
// XML writer writes it back as the document gave it: the saved document
// loses nothing, and the next load refuses the link again.
void refuse_link(INode* node, uint32_t input) {
  auto* base = dynamic_cast<CNodeBase*>(node);
  const InputLink* link = base ? base->get_input_storage(input) : nullptr;
  INode* source = link ? link->source : nullptr;
  uint32_t output = link ? link->source_output : kNoOutput;
  if (!source) {
    PortHandle peer = port_peer(input_port(node, input).get());
    source = peer ? peer->get_owner() : nullptr;
    output = peer ? peer->get_index() : kNoOutput;
  }
  if (base && source) {
    PortHandle port = output_port(source, output);
    base->keep_refused_link(input, xml_link_text(source, port ? port->get_key() : nullptr,
                                                 base->link_names_output(input)));
  }
  cut_input_link(node, input);
}

}  // namespace

// ---------------------------------------------------------------------------
// 3. The walk
// ---------------------------------------------------------------------------
namespace {

class LinkWalk {
 public:
  explicit LinkWalk(CSceneDocument* document)
      : m_document(document),
        m_limit(max_link_depth()),
        m_prefix(std::string("Document ") + document->get_name() + ": ") {}

  LinkCheckResult run() {
    // The tree in document order: which link of a loop is refused, and
    // where a deep chain is cut, follows the order the document gives.
    std::vector<INode*> roots;
    if (INodeIterator* it = make_node_iterator(m_document)) {
      for (; it->is_valid(); it->advance()) roots.push_back(it->get_current());
      it->Release();
    }
    for (INode* root : roots) walk_from(root);
    const uint32_t further = m_refusals > kReportedLinkRefusals ? m_refusals - kReportedLinkRefusals : 0;
    if (further)
      report_load_notice(m_prefix + std::to_string(further) +
                         " further links are refused for a loop or a chain deeper than " +
                         std::to_string(m_limit) + " links.");
    return m_result;
  }

 private:
  enum Colour : uint8_t { kUnseen, kOnPath, kDone };
  struct Entry {
    Colour colour = kUnseen;
    uint32_t depth = 0;
    uint32_t path_index = 0;  // while on the path
  };
  struct Frame {
    INode* node;
    uint32_t entry;
    uint32_t next_input;
    uint32_t inputs;
  };

  uint32_t entry_of(INode* node) {
    auto [it, added] = m_index.emplace(node, static_cast<uint32_t>(m_entries.size()));
    if (added) m_entries.emplace_back();
    return it->second;
  }

  void push(INode* node, uint32_t entry) {
    m_entries[entry].colour = kOnPath;
    m_entries[entry].path_index = static_cast<uint32_t>(m_path.size());
    m_path.push_back(Frame{node, entry, 0, node->get_input_count()});
  }

  // A depth-first walk from node up its links, with an explicit stack: a
  // link to a node on the path closes a loop; a node is measured when the
  // walk leaves it, its sources all measured by then.
  void walk_from(INode* node) {
    const uint32_t root = entry_of(node);
    if (m_entries[root].colour != kUnseen) return;
    push(node, root);
    while (!m_path.empty()) {
      if (++m_steps % kCheckpointSteps == 0) long_work_checkpoint("checking the links of a document");
      Frame& frame = m_path.back();
      if (frame.next_input < frame.inputs) {
        const uint32_t input = frame.next_input++;
        INode* source = link_source(frame.node, input);
        if (!source) continue;
        const uint32_t entry = entry_of(source);
        if (m_entries[entry].colour == kOnPath) {
          refuse_loop(entry, input);
        } else if (m_entries[entry].colour == kUnseen) {
          push(source, entry);
        }
        continue;
      }
      const Frame done = frame;
      m_path.pop_back();
      measure(done);
    }
  }

  void measure(const Frame& frame) {
    uint32_t depth = 0;
    for (uint32_t input = 0; input < frame.inputs; ++input) {
      INode* source = link_source(frame.node, input);
      if (!source) continue;
      const auto found = m_index.find(source);
      if (found == m_index.end() || m_entries[found->second].colour != kDone) continue;
      const uint32_t through = m_entries[found->second].depth + link_weight(frame.node, input);
      if (through > m_limit) {
        refuse_deep(frame.node, input, source, through);
        continue;
      }
      if (through > depth) depth = through;
    }
    Entry& entry = m_entries[frame.entry];
    entry.colour = kDone;
    entry.depth = depth;
    if (depth > m_result.deepest) m_result.deepest = depth;
  }

  // The node on top of the path takes input from the node at entry, which
  // is on the path below it (or is it): the path from there up to the top
  // is the loop.
  void refuse_loop(uint32_t entry, uint32_t input) {
    const Frame& top = m_path.back();
    ++m_result.loops;
    if (++m_refusals <= kReportedLinkRefusals)
      report_load_notice(
          m_prefix + "a loop of links: " + loop_in_words(m_entries[entry].path_index, input) +
          ". A loop has no start to build from, so nothing comes through it, which is why it draws "
          "nothing. The link into \"" +
          input_key(top.node, input) + "\" of " + node_in_words(top.node) + " is refused.");
    refuse_link(top.node, input);
  }

  // The loop from path[first] up to the top, which takes input from
  // path[first]: "A takes "mesh" from B, which takes "mesh" from A again".
  std::string loop_in_words(size_t first, uint32_t input) const {
    const Frame& top = m_path.back();
    const size_t count = m_path.size() - first;
    if (count == 1) return takes(top.node, input) + " its own output";
    // Hop j: node j of the loop takes its key from node j + 1 (the last
    // from the first); each node on the path came through next_input - 1.
    auto hop = [&](size_t j) {
      const bool last = j + 1 == count;
      const Frame& from = m_path[first + j];
      const std::string key = input_key(from.node, last ? input : from.next_input - 1);
      return "takes \"" + key + "\" from " +
             node_in_words(last ? m_path[first].node : m_path[first + j + 1].node);
    };
    std::string text = node_in_words(m_path[first].node) + " " + hop(0);
    for (size_t j = 1; j < count; ++j) {
      if (j == kLoopNodesNamed - 1 && count > kLoopNodesNamed) {
        text += ", and so on round a loop of " + std::to_string(count) + " nodes to " +
                node_in_words(m_path[first + count - 1].node);
        j = count - 1;
      }
      text += ", which " + hop(j);
    }
    return text + " again";
  }

  void refuse_deep(INode* node, uint32_t input, INode* source, uint32_t depth) {
    ++m_result.too_deep;
    if (++m_refusals <= kReportedLinkRefusals)
      report_load_notice(m_prefix + takes(node, input) + " " + node_in_words(source) + ", " +
                         std::to_string(depth) + " links down a chain; chains deeper than " +
                         std::to_string(m_limit) + " links are not followed, so this link is refused and " +
                         node_in_words(node) + " works as if nothing were linked there.");
    refuse_link(node, input);
  }

  CSceneDocument* m_document;
  const uint32_t m_limit;
  const std::string m_prefix;
  std::unordered_map<INode*, uint32_t> m_index;
  std::vector<Entry> m_entries;
  std::vector<Frame> m_path;
  uint64_t m_steps = 0;
  uint32_t m_refusals = 0;
  LinkCheckResult m_result;
};

}  // namespace

LinkCheckResult check_link_chains(CSceneDocument* document) {
  if (!document) return {};
  return LinkWalk(document).run();
}
