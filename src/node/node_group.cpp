#include "node/node_group.h"

CNodeGroupBase::~CNodeGroupBase() {
  // A child that outlives the group must not pass its requests up to it.
  for (INode* child : m_children) {
    if (child->get_parent() == static_cast<INode*>(this)) child->set_parent(nullptr);
    child->Release();
  }
}

HRESULT CNodeGroupBase::QueryInterface(REFIID riid, void** out) {
  return query_node_group_interface(this, this, riid, out);
}

HRESULT CNodeGroupBase::add_child(INode* node) {
  if (!node) return E_INVALIDARG;
  m_children.push_back(node);
  node->set_parent(this);
  node->AddRef();
  register_node(node);
  return S_OK;
}

void CNodeGroupBase::remove_child(INode* node) {
  for (auto it = m_children.begin(); it != m_children.end(); ++it) {
    if (*it == node) {
      m_children.erase(it);
      // The document forgets the subtree's UIDs before the last reference
      // can go, and the node stops naming this group as its parent, so a
      // node kept elsewhere never passes requests to a freed group.
      forget_subtree_uids(node);
      if (node->get_parent() == static_cast<INode*>(this)) node->set_parent(nullptr);
      node->Release();
      return;
    }
  }
}
