#include "node/node_group.h"

CNodeGroupBase::~CNodeGroupBase() {
  for (INode* child : m_children) child->Release();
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
      node->Release();
      return;
    }
  }
}
