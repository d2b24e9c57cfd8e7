#include "node/attributes.h"

DescriptorTable::DescriptorTable(const DescriptorTable* base, std::initializer_list<DescriptorEntry> own)
    : m_base(base), m_base_count(base ? base->count() : 0), m_own(own) {}

const DescriptorEntry* DescriptorTable::entry(uint32_t index) const {
  if (index < m_base_count) return m_base->entry(index);
  uint32_t own = index - m_base_count;
  if (own >= m_own.size()) return nullptr;
  return &m_own[own];
}

const AttributeDescriptor* DescriptorTable::get(uint32_t index) const {
  const DescriptorEntry* found = entry(index);
  return found ? &found->record : nullptr;
}

const char* DescriptorTable::key(uint32_t index) const {
  const AttributeDescriptor* record = get(index);
  return record && record->key ? record->key : "";
}

uint32_t DescriptorTable::find(const char* key) const {
  if (!key) return kNoAttribute;
  // The base's records come first; each table is walked once (not through
  // get, which descends the chain for every index), and the first two bytes
  // are compared in place: most keys differ there, and a load asks for
  // every attribute of every element.
  if (m_base) {
    uint32_t found = m_base->find(key);
    if (found != kNoAttribute) return found;
  }
  for (size_t i = 0; i < m_own.size(); ++i) {
    const char* own = m_own[i].record.key;
    if (own && own[0] == key[0] && (key[0] == '\0' || (own[1] == key[1] && std::strcmp(own + 1, key + 1) == 0)))
      return m_base_count + static_cast<uint32_t>(i);
  }
  return kNoAttribute;
}

bool DescriptorTable::set_value(CNodeBase* node, uint32_t index, const void* source) const {
  const DescriptorEntry* found = entry(index);
  if (!node || !source || !found || !found->copy_in) return false;
  found->copy_in(node, source);
  return true;
}

bool DescriptorTable::get_value(CNodeBase* node, uint32_t index, void* destination) const {
  const DescriptorEntry* found = entry(index);
  if (!node || !destination || !found || !found->copy_out) return false;
  found->copy_out(node, destination);
  return true;
}

uint32_t get_attribute_index(INode* node, const char* key) {
  if (!node || !key) return kNoAttribute;
  uint32_t n = node->get_attribute_count();
  for (uint32_t i = 0; i < n; ++i) {
    const char* candidate = node->get_attribute_key(i);
    if (candidate && std::strcmp(candidate, key) == 0) return i;
  }
  return kNoAttribute;
}
