// INodeIterator: a depth-first walk over a node tree, parents before
// children, children in index order, optionally filtered to the nodes that
// answer an interface or that have a class identifier.
//
//   INodeIterator* it = make_node_iterator(document_group, NodeFilter::kInterface, ICamera::iid());
//   for (; it->is_valid(); it->advance()) use(it->get_current());
//   it->Release();
#pragma once

#include <cstdint>
#include <vector>

#include "node/node.h"

class INodeIterator : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::INodeIterator)

  // The current node, or null past the end.
  virtual INode* get_current() = 0;
  // One step of the pre-order walk; the filtered kinds go on to the next
  // matching node.
  virtual void advance() = 0;
  // Moves forward to the first node that matches, staying when the current
  // node matches; does nothing for the unfiltered kind.
  virtual void seek() = 0;
  // Answers 0.
  virtual uint32_t reserved() = 0;
  // Same current node.
  virtual bool equal(INodeIterator* other) = 0;
  // The current node is not null.
  virtual bool is_valid() = 0;

 protected:
  ~INodeIterator() = default;
};

enum class NodeFilter {
  kNone,       // every node
  kInterface,  // nodes that answer a query for the filter identifier
  kClass,      // nodes whose class identifier is the filter identifier
};

// A new iterator (count 1; the caller releases it) over the tree whose top
// level is the children of root, positioned at the first node that matches
// (invalid when none does). The root group must outlive the iterator.
INodeIterator* make_node_iterator(INodeGroup* root, NodeFilter filter = NodeFilter::kNone,
                                  const GUID& filter_id = GUID{});

// The INodeGroup of a node, or null.
INodeGroup* node_group_of(INode* node);
