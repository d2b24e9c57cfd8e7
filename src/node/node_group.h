// CNodeGroupBase: a node with a plain child collection. Children are kept in
// order with one reference each and their parent set; registration and the
// three group requests are passed on to the parent's group. Group classes
// whose children need more (documents, scenes) build on it or answer
// INodeGroup themselves.
#pragma once

#include <cstdint>
#include <vector>

#include "node/node.h"
#include "node/table_node.h"

class CNodeGroupBase : public CTableNode, public INodeGroup {
 public:
  ~CNodeGroupBase() override;

  // IUnknown and INode give the node, INodeGroup its group part.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  void request_triple_a(uint32_t a, uint32_t b, uint32_t c) override { pass_request_triple_a(this, a, b, c); }
  void request_triple_b(uint32_t a, uint32_t b, uint32_t c) override { pass_request_triple_b(this, a, b, c); }
  void register_node(INode* node) override { pass_register_node(this, node); }
  void request_single(INode* node) override { pass_request_single(this, node); }
  void forget_subtree_uids(INode* node) override { pass_forget_subtree_uids(this, node); }
  // Appends the node, makes this its parent, takes a reference and
  // registers it; a null node is refused with E_INVALIDARG.
  HRESULT add_child(INode* node) override;
  // Removes the node's first occurrence, sends forget_subtree_uids for it,
  // clears its parent (when that is still this group) and releases it;
  // nothing for a node that is not a child.
  void remove_child(INode* node) override;
  uint32_t get_child_count() override { return static_cast<uint32_t>(m_children.size()); }
  // The child at index, or null past the end.
  INode* get_child(uint32_t index) override { return index < m_children.size() ? m_children[index] : nullptr; }

 private:
  std::vector<INode*> m_children;
};
