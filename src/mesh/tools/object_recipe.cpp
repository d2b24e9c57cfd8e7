#include "mesh/tools/object_recipe.h"

#include <algorithm>
#include <vector>

#include "mesh/producers/mesh_interfaces.h"
#include "node/util/log.h"
#include "node/ports.h"

CObjectRecipe::~CObjectRecipe() {
  // Taken out first: a child that goes away may be asked about its
  // neighbours, and the recipe must not answer through it meanwhile.
  std::deque<INode*> children;
  children.swap(m_children);
  for (INode* child : children) {
    // A child that outlives the recipe must not pass requests up to it.
    if (child->get_parent() == static_cast<INode*>(this)) child->set_parent(nullptr);
    child->Release();
  }
}

HRESULT CObjectRecipe::QueryInterface(REFIID riid, void** out) {
  return query_node_group_interface(this, this, riid, out);
}

// ---------------------------------------------------------------------------
// Output operations
// ---------------------------------------------------------------------------

uint32_t CObjectRecipe::get_output_count() {
  Forward held(this);
  return held.node() ? held.node()->get_output_count() : 0;
}

IPort** CObjectRecipe::output_ports_begin(IPort** out) {
  Forward held(this);
  return held.node() ? held.node()->output_ports_begin(out) : CNodeBase::output_ports_begin(out);
}

IPort** CObjectRecipe::output_ports_end(IPort** out) {
  Forward held(this);
  return held.node() ? held.node()->output_ports_end(out) : CNodeBase::output_ports_end(out);
}

IPort** CObjectRecipe::get_output_port(IPort** out, uint32_t output) {
  Forward held(this);
  return held.node() ? held.node()->get_output_port(out, output) : CNodeBase::get_output_port(out, output);
}

void CObjectRecipe::connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) {
  Forward held(this);
  if (held.node()) held.node()->connect_output(output, consumer, consumer_input);
}

void CObjectRecipe::disconnect_output(uint32_t output, INode* consumer) {
  Forward held(this);
  if (held.node()) held.node()->disconnect_output(output, consumer);
}

void* CObjectRecipe::get_output(uint32_t output) {
  Forward held(this);
  return held.node() ? held.node()->get_output(output) : nullptr;
}

// ---------------------------------------------------------------------------
// Children
// ---------------------------------------------------------------------------

HRESULT CObjectRecipe::add_child(INode* node) {
  if (!node) return E_INVALIDARG;
  // The recipe itself or a group it sits in: requests passed up from the
  // node would come back to it without end.
  for (INode* up = this; up; up = up->get_parent())
    if (up == node) return E_INVALIDARG;
  // A second place in the chain would link the node to itself.
  if (std::find(m_children.begin(), m_children.end(), node) != m_children.end()) return E_INVALIDARG;

  bool mesh_output = false;
  {
    PortHandle port = output_port(node, 0);
    const AttributeDescriptor* descriptor = port ? port->get_descriptor() : nullptr;
    mesh_output = descriptor && is_equal_guid(descriptor->type, IMeshListener::iid());
  }
  if (!mesh_output) {
    log_line() << "Object recipe #" << get_uid() << ": " << node->get_class_name() << " #" << node->get_uid()
               << " has no mesh output and is not added to the chain.";
    return E_FAIL;
  }

  INode* previous = held_node();
  m_children.push_back(node);
  node->AddRef();
  node->set_parent(this);
  if (previous) previous->connect_output(0, node, 0);
  register_node(node);
  return S_OK;
}

void CObjectRecipe::move_consumers(INode* removed, INode* heir) {
  auto* base = dynamic_cast<CNodeBase*>(removed);
  OutputLinkArray* links = base ? base->get_output_links(0) : nullptr;
  if (!links) return;
  // A copy: each connection below takes its record out of the removed
  // node's list (a relinked input's old source forgets it).
  const std::vector<OutputLink> records = links->records();
  for (const OutputLink& record : records)
    if (record.consumer) heir->connect_output(0, record.consumer, record.consumer_input);
}

void CObjectRecipe::remove_child(INode* node) {
  auto it = std::find(m_children.begin(), m_children.end(), node);
  bool found = it != m_children.end();
  if (found) {
    size_t index = static_cast<size_t>(it - m_children.begin());
    INode* predecessor = index > 0 ? m_children[index - 1] : nullptr;
    INode* successor = index + 1 < m_children.size() ? m_children[index + 1] : nullptr;
    m_children.erase(it);
    if (successor) {
      // The chain closes over the gap.
      if (predecessor)
        predecessor->connect_output(0, successor, 0);
      else
        node->disconnect_output(0, successor);
    } else if (predecessor) {
      // The held node goes: the one before it answers for the recipe now,
      // and whatever consumed the recipe consumes it.
      move_consumers(node, predecessor);
    }
  }

  request_single(node);
  if (!found) return;
  // The document forgets the subtree's UIDs before the last reference can
  // go, and the node stops naming the recipe as its parent.
  forget_subtree_uids(node);
  if (node->get_parent() == static_cast<INode*>(this)) node->set_parent(nullptr);
  node->Release();
}
