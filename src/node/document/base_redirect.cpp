/*
 * Implements CBaseRedirect. When its single string input changes, it pushes text to the owning
 * document's base directory, and a linked source's string output is preferred over the stored
 * value. linked_text reads that source only when the source port's type is the string type, and
 * otherwise gives null.
 */
#include "node/document/base_redirect.h"

#include <new>

#include "node/document/document_interface.h"

const DescriptorTable& CBaseRedirect::inputs() {
  static const DescriptorTable table(nullptr, {value_port_entry("base", "base", type_code::kString)});
  return table;
}

namespace {
// The text a linked source delivers. A string-typed output delivers its
// string value object; any other output has no text to give.
const std::string* linked_text(const InputLink& link) {
  PortHandle port = output_port(link.source, link.source_output);
  const AttributeDescriptor* record = port ? port->get_descriptor() : nullptr;
  // Any other port type has no text, so the caller keeps the stored value.
  if (!record || !is_equal_guid(record->type, string_type_id())) return nullptr;
  auto* object = static_cast<IUnknown*>(link.source->get_output(link.source_output));
  IStringValue* value = query_value_interface<type_code::kString>(object);
  return value ? value->value_address() : nullptr;
}
}  // namespace

void CBaseRedirect::on_base_changed(uint32_t) {
  INode* owner = find_owner_document(get_parent());
  if (!owner) return;
  void* document = nullptr;
  if (owner->QueryInterface(IDocument::iid(), &document) != S_OK || !document) return;
  // Starts from the stored text; a linked source that delivers a string replaces it, and one that
  // does not leaves the stored text in place.
  const std::string* text = &m_base.get();
  if (m_link.source) {
    if (const std::string* linked = linked_text(m_link)) text = linked;
  }
  static_cast<IDocument*>(document)->set_base(text->c_str());
}

INode* create_base_redirect() { return new (std::nothrow) CBaseRedirect(); }
