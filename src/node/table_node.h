// CTableNode: a node whose ports and attributes come from its class's
// descriptor tables (node/attributes.h).
//
// A class overrides input_table, output_table and attribute_table to give
// its tables, and the storage operations of CNodeBase (get_input_storage,
// get_input_value, get_input_data) for its inputs. CTableNode then answers
// the port enumeration with CPortHandle handles, connects and disconnects
// outputs through one consumer-record array per output (kept here), and
// copies attributes through the attribute table. A class whose attributes
// drive an output overrides on_attribute_set to mark itself changed.
//
// Index checks: get_input_port and get_output_port give a null handle, the
// attribute descriptor getter null and the key getter "" for an index that
// is not below the count; set_attribute and get_attribute then do nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "node/attributes.h"
#include "node/node.h"
#include "node/ports.h"

class CTableNode : public CNodeBase {
 public:
  // The class's tables; null for a kind the class has none of.
  virtual const DescriptorTable* input_table() { return nullptr; }
  virtual const DescriptorTable* output_table() { return nullptr; }
  virtual const DescriptorTable* attribute_table() { return nullptr; }

  // Ports: the counts are the tables' counts.
  uint32_t get_input_count() override;
  IPort** input_ports_begin(IPort** out) override;
  IPort** input_ports_end(IPort** out) override;
  IPort** get_input_port(IPort** out, uint32_t input) override;
  uint32_t get_output_count() override;
  IPort** output_ports_begin(IPort** out) override;
  IPort** output_ports_end(IPort** out) override;
  IPort** get_output_port(IPort** out, uint32_t output) override;

  // Links (node/ports.h).
  void connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) override;
  void disconnect_output(uint32_t output, INode* consumer) override;
  // The consumer records of output i, made on first use for every output
  // below the output count; null above it.
  OutputLinkArray* get_output_links(uint32_t output) override;

  // Attributes.
  uint32_t get_attribute_count() override;
  const AttributeDescriptor* get_attribute_descriptor(uint32_t index) override;
  const char* get_attribute_key(uint32_t index) override;
  void set_attribute(uint32_t index, const void* source) override;
  void get_attribute(uint32_t index, void* destination) override;

 protected:
  // Called after set_attribute has stored a value in attribute i.
  virtual void on_attribute_set(uint32_t index) { (void)index; }

 private:
  IPort** make_handle(IPort** out, const DescriptorTable* table, CPortHandle::Direction direction,
                      uint32_t index);

  std::vector<OutputLinkArray> m_output_links;
};
