// CBaseRedirect: a node with one string input, "base", that passes its text
// on to the owning document's base directory.
//
// When the text changes (the value object's set, or set from pointer), the
// node finds its document by walking up from its parent
// (find_owner_document) and hands it the input's value: the linked
// source's text when the input is linked, else the text just stored. A node
// not yet inside a document only stores the text; the document reads it
// when the node is added.
#pragma once

#include <cstdint>
#include <string>

#include "node/table_node.h"
#include "node/values/value_objects.h"

class CBaseRedirect : public CTableNode {
 public:
  static constexpr uint32_t kClassKey = 524123;
  HALVREN_CLASS_ID(class_id, kClassKey)

  CBaseRedirect() = default;

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CBaseRedirect"; }

  // Input 0: "base", a string.
  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_link : nullptr; }
  IUnknown* get_input_value(uint32_t input) override { return input == 0 ? &m_base : nullptr; }

  // The stored text.
  const std::string& get_base_text() const { return m_base.get(); }
  IStringValue* base_value() { return &m_base; }

 private:
  void on_base_changed(uint32_t input);

  InputLink m_link;
  TPropertyHolder<type_code::kString, CBaseRedirect> m_base{this, 0, &CBaseRedirect::on_base_changed};
};

// The registry's creator for class key 524123.
INode* create_base_redirect();
