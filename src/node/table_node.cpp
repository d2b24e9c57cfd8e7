/*
 * Implements CTableNode's port, link and attribute operations by forwarding each to one of the
 * three descriptor tables a subclass returns. Port queries create a CPortHandle that holds the
 * table, direction, index and this node, and write it into the caller's slot. Links use a vector
 * of consumer-record arrays indexed by output, which grows when first needed. Attribute reads and
 * writes go through the attribute table, and a write that stores a value calls on_attribute_set.
 */
#include "node/table_node.h"

#include <new>

namespace {
// A missing table counts as zero entries, so a class without, say, an output table reports no
// outputs, no output ports and no output links.
uint32_t table_count(const DescriptorTable* table) { return table ? table->count() : 0; }
}  // namespace

// With a null out nothing is allocated. Otherwise *out receives the new handle, or null when the
// nothrow allocation fails, so callers must check the slot and not only the returned pointer.
IPort** CTableNode::make_handle(IPort** out, const DescriptorTable* table, CPortHandle::Direction direction,
                                uint32_t index) {
  if (!out) return out;
  *out = new (std::nothrow) CPortHandle(table, direction, index, this);
  return out;
}

// ---------------------------------------------------------------------------
// Ports
// ---------------------------------------------------------------------------

uint32_t CTableNode::get_input_count() { return table_count(input_table()); }

// The begin handle uses index 0 and the end handle uses the count, so a walk runs over [0, count).
// For example, a three-entry table gives indices 0, 1, 2, and the end handle is 3.
IPort** CTableNode::input_ports_begin(IPort** out) {
  return make_handle(out, input_table(), CPortHandle::Direction::kInput, 0);
}

IPort** CTableNode::input_ports_end(IPort** out) {
  // The end index is the count itself and is not range-checked, unlike get_input_port, because it
  // marks the position one past the last port.
  return make_handle(out, input_table(), CPortHandle::Direction::kInput, get_input_count());
}

IPort** CTableNode::get_input_port(IPort** out, uint32_t input) {
  // With two inputs, index 2 fails this check and gives a null handle instead of an end-like
  // handle.
  if (input >= get_input_count()) {
    if (out) *out = nullptr;
    return out;
  }
  return make_handle(out, input_table(), CPortHandle::Direction::kInput, input);
}

uint32_t CTableNode::get_output_count() { return table_count(output_table()); }

IPort** CTableNode::output_ports_begin(IPort** out) {
  return make_handle(out, output_table(), CPortHandle::Direction::kOutput, 0);
}

IPort** CTableNode::output_ports_end(IPort** out) {
  return make_handle(out, output_table(), CPortHandle::Direction::kOutput, get_output_count());
}

IPort** CTableNode::get_output_port(IPort** out, uint32_t output) {
  if (output >= get_output_count()) {
    if (out) *out = nullptr;
    return out;
  }
  return make_handle(out, output_table(), CPortHandle::Direction::kOutput, output);
}

// ---------------------------------------------------------------------------
// Links
// ---------------------------------------------------------------------------

OutputLinkArray* CTableNode::get_output_links(uint32_t output) {
  // The vector only grows, and a later, larger output count reallocates it. A pointer returned
  // earlier stays valid only until that happens.
  uint32_t count = get_output_count();
  if (output >= count) return nullptr;
  if (m_output_links.size() < count) m_output_links.resize(count);
  return &m_output_links[output];
}

void CTableNode::connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) {
  // An output index at or above the count yields no record array, so the call does nothing.
  if (OutputLinkArray* links = get_output_links(output))
    connect_output_to_input(this, *links, output, consumer, consumer_input);
}

void CTableNode::disconnect_output(uint32_t output, INode* consumer) {
  if (OutputLinkArray* links = get_output_links(output))
    disconnect_output_links(this, *links, output, consumer);
}

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

uint32_t CTableNode::get_attribute_count() { return table_count(attribute_table()); }

const AttributeDescriptor* CTableNode::get_attribute_descriptor(uint32_t index) {
  const DescriptorTable* table = attribute_table();
  return table ? table->get(index) : nullptr;
}

const char* CTableNode::get_attribute_key(uint32_t index) {
  const DescriptorTable* table = attribute_table();
  return table ? table->key(index) : "";
}

void CTableNode::set_attribute(uint32_t index, const void* source) {
  const DescriptorTable* table = attribute_table();
  // on_attribute_set runs only when set_value reports success, so a refused store does not notify
  // the subclass.
  if (table && table->set_value(this, index, source)) on_attribute_set(index);
}

void CTableNode::get_attribute(uint32_t index, void* destination) {
  // With no attribute table, destination is left as the caller passed it.
  if (const DescriptorTable* table = attribute_table()) table->get_value(this, index, destination);
}
