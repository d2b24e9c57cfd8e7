// CObjectRecipe: a generator and its modifiers kept as one chain.
//
// Children come in through the group interface (the XML reader adds the
// elements nested in a recipe element, in document order). A child whose
// output 0 is a mesh output joins the chain: the previous last child's
// output 0 is linked to its input 0, and it becomes the held node, the one
// that answers every output operation of the recipe. To whatever consumes
// it, a recipe looks exactly like the last node of its chain; a consumer
// connected through the recipe is linked to that node itself.
//
// Ownership: the recipe holds one reference per child, as every group does,
// so children read from a document live as long as the recipe keeps them.
// It drops a child's reference when the child is removed and when the
// recipe goes.
//
// Removals keep the chain whole and the recipe answering through a live
// node:
//   - a middle child: its successor's input 0 takes its predecessor's
//     output 0 (the first child: the successor's input 0 is cleared);
//   - the held (last) child: the child before it becomes held and takes
//     over the consumers of the removed child's output 0 (same consumer
//     inputs); with no child left the recipe has no outputs.
// The removal is then passed up, the document is told to forget the
// removed node's UIDs and the reference is dropped.
#pragma once

#include <cstdint>
#include <deque>

#include "node/node.h"

class CObjectRecipe : public CNodeBase, public INodeGroup {
 public:
  HALVREN_CLASS_ID(class_id, 702)

  CObjectRecipe() = default;
  ~CObjectRecipe() override;

  // IUnknown: IUnknown and INode give the node, INodeGroup its group part.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CObjectRecipe"; }

  // Output operations, answered by the held node; without one the recipe
  // has no outputs.
  uint32_t get_output_count() override;
  IPort** output_ports_begin(IPort** out) override;
  IPort** output_ports_end(IPort** out) override;
  IPort** get_output_port(IPort** out, uint32_t output) override;
  void connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) override;
  void disconnect_output(uint32_t output, INode* consumer) override;
  void* get_output(uint32_t output) override;

  // INodeGroup. The requests, the registration and forget_subtree_uids go
  // up to the parent's group.
  void request_triple_a(uint32_t a, uint32_t b, uint32_t c) override { pass_request_triple_a(this, a, b, c); }
  void request_triple_b(uint32_t a, uint32_t b, uint32_t c) override { pass_request_triple_b(this, a, b, c); }
  void register_node(INode* node) override { pass_register_node(this, node); }
  void request_single(INode* node) override { pass_request_single(this, node); }
  void forget_subtree_uids(INode* node) override { pass_forget_subtree_uids(this, node); }
  // S_OK when the node joined the chain; E_INVALIDARG for null, the recipe
  // itself or a group it sits in, or a node already in the chain; E_FAIL
  // (with a log line) for a node whose output 0 is not a mesh output.
  HRESULT add_child(INode* node) override;
  void remove_child(INode* node) override;
  uint32_t get_child_count() override { return static_cast<uint32_t>(m_children.size()); }
  INode* get_child(uint32_t index) override { return index < m_children.size() ? m_children[index] : nullptr; }

  // The node that answers the output operations (the last child), or null.
  INode* held_node() const { return m_children.empty() ? nullptr : m_children.back(); }

 private:
  // The held node for one forwarded call, or null while a call of this
  // recipe is already being forwarded: recipes put into each other by hand
  // would otherwise forward to each other without end.
  class Forward {
   public:
    explicit Forward(CObjectRecipe* recipe)
        : m_recipe(recipe), m_node(recipe->m_forwarding ? nullptr : recipe->held_node()) {
      if (m_node) m_recipe->m_forwarding = true;
    }
    ~Forward() {
      if (m_node) m_recipe->m_forwarding = false;
    }
    Forward(const Forward&) = delete;
    Forward& operator=(const Forward&) = delete;
    INode* node() const { return m_node; }

   private:
    CObjectRecipe* m_recipe;
    INode* m_node;
  };

  // Gives the consumers of removed's output 0 to heir's output 0.
  static void move_consumers(INode* removed, INode* heir);

  std::deque<INode*> m_children;
  bool m_forwarding = false;
};
