// Port handles and the links between outputs and inputs.
//
// An input holds an InputLink {source, local, source output}; an output
// keeps one OutputLink record per (consumer, input) pair it feeds, in
// connection order, in an OutputLinkArray (node/output_links.h) whose index
// makes connecting and disconnecting one consumer cost the same however
// many the output feeds. Links hold no references in either direction: the
// document or group that owns the nodes keeps them alive while they are
// linked and runs disconnect_node before letting a linked node go.
//
// Index
//   - CPortHandle: the IPort handle made by a node's port enumeration
//   - PortHandle (owning pointer) and small helpers
//   - connect_output_to_input, disconnect_output_links
//   - read_input_value, cut_input_link, disconnect_node
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "node/attributes.h"
#include "node/node.h"

// ---------------------------------------------------------------------------
// CPortHandle: {port class (the class's table and a direction), index,
// owner}. Made on request, owned and deleted by the caller.
//
// The index may run past the port count (the end handle has index = count);
// on such a handle get_key answers "", get_descriptor, get_data and
// get_peer answer null and get_links 0.
// ---------------------------------------------------------------------------
class CPortHandle final : public IPort {
 public:
  enum class Direction { kInput, kOutput };

  CPortHandle(const DescriptorTable* table, Direction direction, uint32_t index, CNodeBase* owner)
      : m_table(table), m_direction(direction), m_index(index), m_owner(owner) {}

  const char* get_key() override;
  uint32_t get_index() override { return m_index; }
  const AttributeDescriptor* get_descriptor() override;
  void* get_data() override;
  uint32_t get_links() override;
  IPort** get_peer(IPort** out) override;
  INode* get_owner() override { return m_owner; }
  IPort* next() override {
    ++m_index;
    return this;
  }
  IPort* prev() override {
    --m_index;
    return this;
  }
  // Handles compare by index only. A null other handle (an empty
  // enumeration from the shared defaults) is neither equal nor unequal, so
  // a loop "while not_equal(end)" stops at once.
  bool not_equal(IPort* other) override { return other && other->get_index() != m_index; }
  bool equal(IPort* other) override { return other && other->get_index() == m_index; }

  Direction direction() const { return m_direction; }

 private:
  bool in_range() const;

  const DescriptorTable* m_table;
  Direction m_direction;
  uint32_t m_index;
  CNodeBase* m_owner;
};

// ---------------------------------------------------------------------------
// Owning handles
// ---------------------------------------------------------------------------
using PortHandle = std::unique_ptr<IPort>;

// The node's input or output port i (null when there is none).
PortHandle input_port(INode* node, uint32_t input);
PortHandle output_port(INode* node, uint32_t output);
// The port's peer: for an input the source's output, for an output the
// first consumer's input; null when there is none.
PortHandle port_peer(IPort* port);

// ---------------------------------------------------------------------------
// Links
// ---------------------------------------------------------------------------

// Connects output i of node (whose consumer records are links) to input j
// of consumer:
//  1. nothing when node or consumer is null, i is not below node's output
//     count or j is not below consumer's input count;
//  2. when input j already names a different source or output, that source
//     drops its record of (consumer, j), and nothing else;
//  3. a record {consumer, j, data of consumer's input port j} is appended
//     unless one for (consumer, j) exists;
//  4. consumer's set_input_link (j, node, i), in every case.
void connect_output_to_input(INode* node, OutputLinkArray& links, uint32_t output, INode* consumer,
                             uint32_t input);

// Disconnects output i of node (records in links). Nothing when i is not
// below node's output count. With a consumer: every record of that consumer
// goes (the others keep their order) and each of its inputs is cleared;
// with null: every record goes and every recorded input is cleared. An
// input is cleared only while it still names this node's output i.
void disconnect_output_links(INode* node, OutputLinkArray& links, uint32_t output, INode* consumer);

// The value of an input: the source's get_output (source output) when it is
// linked, else its local value; null for null storage.
void* read_input_value(const InputLink* link);

// Cuts the link of one input: its source forgets the consumer at that
// output (every input of the consumer fed by that same output goes with it,
// as INode::disconnect_output does), and the input is cleared even if the
// source kept no record of it. Nothing when the input is not linked.
void cut_input_link(INode* consumer, uint32_t input);

// Cuts every link of the node: each linked input asks its source to
// disconnect it (and is cleared even if the source kept no record), then
// every output disconnects all its consumers.
void disconnect_node(INode* node);
