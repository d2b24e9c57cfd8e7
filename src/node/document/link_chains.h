// The check a document's links get once the reader has made them all.
//
// Many walks follow a link to the node before it: reading an output that is
// rebuilt on demand, telling consumers of a change, iterating a list that
// wraps another list. Where such a walk recurses, a chain of links as long
// as a document cares to make would overflow the call stack, and a loop of
// links would never end. Mesh producers and combination materials walk
// their chains without recursion (node/node.h,
// CNodeBase::follows_input_without_recursion); for every other kind of link
// this check is the bound:
//   - a loop of links (a node its own source, or A's source B and B's A) is
//     reported and its closing link refused: a loop has no start to build
//     from, so nothing comes through it;
//   - the links of a chain deeper than max_link_depth () are refused, each
//     with a line naming the node and the depth. Links that are followed
//     without recursion count 0 towards the depth.
// Each line is a load notice (node/util/user_report.h): the user sees it on
// the "Errors" page, with the document, which loads whole otherwise. A
// refused link's text stays with its node (CNodeBase::keep_refused_link):
// the document saved as XML holds it as it was read, and the next load
// refuses it again.
//
// The walk is iterative and costs about one visit per node and per link,
// passing the quit checkpoint (node/util/long_work.h) on the way.
//
//   resolve_links(...);
//   check_link_chains(document);
#pragma once

#include <cstdint>

class CSceneDocument;

// The deepest chain of links a document may hold. A chain this deep walked
// by recursion takes well under a megabyte of the GUI thread's stack even
// in the sanitizer build, whose frames are the largest (a list chain takes
// about 250 bytes a link there); the stack has 8.
constexpr uint32_t kDefaultMaxLinkDepth = 1000;
uint32_t max_link_depth();
// Tests lower the limit so that their documents stay small; 0 restores the
// default.
void set_max_link_depth(uint32_t depth);

// At most this many lines of each kind; then one line says how many more.
constexpr uint32_t kReportedLinkRefusals = 20;

struct LinkCheckResult {
  uint32_t loops = 0;     // loops found (each lost its closing link)
  uint32_t too_deep = 0;  // links refused past the depth
  uint32_t deepest = 0;   // the deepest chain kept
};

// Checks every link of the document's tree (and of the nodes they reach).
LinkCheckResult check_link_chains(CSceneDocument* document);
