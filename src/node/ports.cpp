/*
 * Implements the port handles that a node's port enumeration hands out, the owning PortHandle
 * helpers, and the functions that make and cut links between an output's OutputLinkArray and a
 * consumer's InputLink. Connecting reads the consumer's input port to find the old source and drop
 * its record, appends one record per (consumer, input), then calls set_input_link. Disconnecting
 * first takes the records out of the array, then clears each input only while it still names the
 * disconnecting output. The two anonymous lookups reach storage through CNodeBase, so nodes of
 * other types yield null storage.
 */
#include "node/ports.h"

#include <vector>

namespace {

// Null when node is null or not a CNodeBase, since dynamic_cast yields null for both; otherwise
// whatever get_input_storage answers for that index.
InputLink* storage_of(INode* node, uint32_t input) {
  auto* base = dynamic_cast<CNodeBase*>(node);
  return base ? base->get_input_storage(input) : nullptr;
}

OutputLinkArray* links_of(INode* node, uint32_t output) {
  auto* base = dynamic_cast<CNodeBase*>(node);
  return base ? base->get_output_links(output) : nullptr;
}

// Removes source's record of (consumer, input) at the given output, and
// only that record.
void drop_record(INode* source, uint32_t output, INode* consumer, uint32_t input) {
  if (OutputLinkArray* links = links_of(source, output)) links->erase(consumer, input);
}

// Clears the consumer's input unless it has been linked elsewhere since the
// record was made.
void clear_if_still_linked(INode* consumer, uint32_t input, INode* source, uint32_t output) {
  // When storage can't be read (not a CNodeBase, or null storage) the check is skipped and the
  // input is cleared anyway; an input since relinked to output 2 of the same source is left alone
  // when output 1 disconnects.
  if (const InputLink* link = storage_of(consumer, input)) {
    if (link->source != source || link->source_output != output) return;
  }
  consumer->clear_input_link(input);
}

}  // namespace

// ---------------------------------------------------------------------------
// CPortHandle
// ---------------------------------------------------------------------------

bool CPortHandle::in_range() const {
  // An owner-less handle is out of range; otherwise the bound is the count of the handle's own
  // direction, so the end handle (index = count) fails, and so does prev() from index 0, which
  // wraps the unsigned index to its maximum.
  if (!m_owner) return false;
  uint32_t count =
      m_direction == Direction::kInput ? m_owner->get_input_count() : m_owner->get_output_count();
  return m_index < count;
}

const char* CPortHandle::get_key() {
  if (!in_range() || !m_table) return "";
  return m_table->key(m_index);
}

const AttributeDescriptor* CPortHandle::get_descriptor() {
  if (!in_range() || !m_table) return nullptr;
  return m_table->get(m_index);
}

void* CPortHandle::get_data() {
  if (!in_range()) return nullptr;
  if (m_direction == Direction::kOutput) return m_owner->get_output(m_index);
  return m_owner->get_input_data(m_index);
}

// An output counts all its records; an input counts 1 only while its storage names a source, so an
// input holding a local value answers 0.
uint32_t CPortHandle::get_links() {
  if (!in_range()) return 0;
  if (m_direction == Direction::kOutput) {
    const OutputLinkArray* links = m_owner->get_output_links(m_index);
    return links ? static_cast<uint32_t>(links->size()) : 0;
  }
  const InputLink* link = m_owner->get_input_storage(m_index);
  return link && link->source ? 1 : 0;
}

// out, when not null, is set to null before any check, so every case without a peer leaves null
// there; an output follows only its first record, the earliest connection still recorded.
IPort** CPortHandle::get_peer(IPort** out) {
  if (!out) return out;
  *out = nullptr;
  if (!in_range()) return out;
  if (m_direction == Direction::kOutput) {
    const OutputLinkArray* links = m_owner->get_output_links(m_index);
    if (links && !links->empty() && links->front().consumer)
      links->front().consumer->get_input_port(out, links->front().consumer_input);
    return out;
  }
  const InputLink* link = m_owner->get_input_storage(m_index);
  if (link && link->source) link->source->get_output_port(out, link->source_output);
  return out;
}

// ---------------------------------------------------------------------------
// Owning handles
// ---------------------------------------------------------------------------

PortHandle input_port(INode* node, uint32_t input) {
  IPort* port = nullptr;
  if (node) node->get_input_port(&port, input);
  return PortHandle(port);
}

PortHandle output_port(INode* node, uint32_t output) {
  IPort* port = nullptr;
  if (node) node->get_output_port(&port, output);
  return PortHandle(port);
}

PortHandle port_peer(IPort* port) {
  IPort* peer = nullptr;
  if (port) port->get_peer(&peer);
  return PortHandle(peer);
}

// ---------------------------------------------------------------------------
// Links
// ---------------------------------------------------------------------------

void connect_output_to_input(INode* node, OutputLinkArray& links, uint32_t output, INode* consumer,
                             uint32_t input) {
  if (!node || !consumer) return;
  if (output >= node->get_output_count() || input >= consumer->get_input_count()) return;

  // The consumer's input port serves twice: its peer gives the current source, and its data
  // pointer is stored in the new record.
  PortHandle port = input_port(consumer, input);

  // A relink: the old source forgets this input, so it can neither clear
  // the new link later nor keep a pointer to a consumer that may go away.
  if (PortHandle peer = port_peer(port.get())) {
    INode* old_source = peer->get_owner();
    uint32_t old_output = peer->get_index();
    // Relinking to the same node and output keeps the existing record, so the find below sees it
    // and appends nothing.
    if (old_source && (old_source != node || old_output != output))
      drop_record(old_source, old_output, consumer, input);
  }

  // The find keeps one record per (consumer, input): connecting the same pair twice appends once,
  // while set_input_link still runs each time.
  if (!links.find(consumer, input))
    links.push_back(OutputLink{consumer, input, port ? port->get_data() : nullptr});

  consumer->set_input_link(input, node, output);
}

void disconnect_output_links(INode* node, OutputLinkArray& links, uint32_t output, INode* consumer) {
  if (!node || output >= node->get_output_count()) return;
  // Take the records out first: clearing an input may run code of the
  // consumer that comes back to this array.
  const std::vector<OutputLink> removed = consumer ? links.take(consumer) : links.take_all();
  // Each removed record is checked against the consumer's current link, so an input relinked
  // elsewhere while this loop runs is not cleared.
  for (const OutputLink& record : removed)
    if (record.consumer) clear_if_still_linked(record.consumer, record.consumer_input, node, output);
}

void* read_input_value(const InputLink* link) {
  if (!link) return nullptr;
  // A linked input reads the source's live output, so its local value is ignored while the link
  // lasts.
  if (link->source) return link->source->get_output(link->source_output);
  return link->local;
}

void cut_input_link(INode* consumer, uint32_t input) {
  PortHandle port = input_port(consumer, input);
  if (!port) return;
  // The source's disconnect_output drops every record of this consumer at that output, including
  // records of its other inputs fed by that output.
  if (PortHandle peer = port_peer(port.get())) {
    if (INode* source = peer->get_owner()) source->disconnect_output(peer->get_index(), consumer);
  }
  // A link made with set_input_link alone has no record at its source.
  if (port->get_links() != 0) consumer->clear_input_link(input);
}

void disconnect_node(INode* node) {
  if (!node) return;
  uint32_t inputs = node->get_input_count();
  // Inputs go first, through their sources' records; then each output disconnects with a null
  // consumer, which takes all its records.
  for (uint32_t j = 0; j < inputs; ++j) cut_input_link(node, j);
  uint32_t outputs = node->get_output_count();
  for (uint32_t i = 0; i < outputs; ++i) node->disconnect_output(i, nullptr);
}
