/*
 * Walks the subtree below a root group in pre-order, keeping an explicit stack of (group, index)
 * levels instead of recursing, and can skip nodes that fail a filter. A node counts as a group
 * when it answers INodeGroup; step descends into it when it has children, else moves to the next
 * sibling and pops exhausted levels. seek applies the filter after construction and after each
 * advance. get_current is null once the walk has passed the root's last child.
 */
#include "node/node_iterator.h"

#include <new>

namespace {

class CNodeIterator final : public INodeIterator {
 public:
  CNodeIterator(INodeGroup* root, NodeFilter filter, const GUID& filter_id)
      : m_group(root), m_filter(filter), m_filter_id(filter_id) {
    // The root itself is not visited: the walk begins at its first child, which is null for an
    // empty or null root.
    m_current = child(m_group, 0);
    seek();
  }

  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INodeIterator::iid())) {
      *out = static_cast<INodeIterator*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  LONG AddRef() override { return ++m_ref; }
  LONG Release() override {
    if (--m_ref <= 0) {
      delete this;
      return 0;
    }
    return m_ref;
  }

  INode* get_current() override { return m_current; }
  void advance() override {
    step();
    seek();
  }
  void seek() override {
    if (m_filter == NodeFilter::kNone) return;
    while (m_current && !matches(m_current)) step();
  }
  uint32_t reserved() override { return 0; }
  // Iterators compare equal when they stand on the same node, so two finished iterators are equal.
  bool equal(INodeIterator* other) override { return other && other->get_current() == m_current; }
  bool is_valid() override { return m_current != nullptr; }

 private:
  struct Level {
    INodeGroup* group;
    uint32_t index;
  };

  static INode* child(INodeGroup* group, uint32_t index) {
    if (!group || index >= group->get_child_count()) return nullptr;
    return group->get_child(index);
  }

  bool matches(INode* node) const {
    // kClass compares class ids; any other filter but kNone asks the node for the interface
    // m_filter_id.
    if (m_filter == NodeFilter::kClass) return is_equal_guid(node->get_class_id(), m_filter_id);
    void* out = nullptr;
    return node->QueryInterface(m_filter_id, &out) == S_OK && out;
  }

  // One pre-order step: into the current node's children when it has any,
  // else to the next sibling, climbing out of exhausted levels.
  void step() {
    if (!m_current) return;
    INodeGroup* group = node_group_of(m_current);
    if (group && group->get_child_count() > 0) {
      // The level saved holds the index of the node being entered, so climbing back resumes at
      // that node's next sibling.
      m_stack.push_back(Level{m_group, m_index});
      m_group = group;
      m_index = 0;
      m_current = child(m_group, 0);
      return;
    }
    for (;;) {
      ++m_index;
      m_current = child(m_group, m_index);
      // A null child with an empty stack means the root's level is done; m_current stays null and
      // later steps return at once.
      if (m_current || m_stack.empty()) return;
      m_group = m_stack.back().group;
      m_index = m_stack.back().index;
      m_stack.pop_back();
    }
  }

  // Starts at 1: the creator holds the first reference.
  int16_t m_ref = 1;
  INode* m_current = nullptr;
  uint32_t m_index = 0;
  std::vector<Level> m_stack;
  INodeGroup* m_group;
  NodeFilter m_filter;
  GUID m_filter_id;
};

}  // namespace

INodeGroup* node_group_of(INode* node) {
  if (!node) return nullptr;
  void* group = nullptr;
  if (node->QueryInterface(INodeGroup::iid(), &group) != S_OK) return nullptr;
  return static_cast<INodeGroup*>(group);
}

INodeIterator* make_node_iterator(INodeGroup* root, NodeFilter filter, const GUID& filter_id) {
  // Gives null instead of throwing when allocation fails.
  return new (std::nothrow) CNodeIterator(root, filter, filter_id);
}
