/*
 * Shared placement helpers: a null-safe ITransformable lookup, and attribute-table reads giving ""
 * and 0 when no record exists.
 */
#include "scene/scene_placement.h"

ITransformable* transformable_of(INode* node) {
  if (!node) return nullptr;
  void* found = nullptr;
  // Only S_OK counts; any other result, E_QUERY_NOINTERFACE included, gives null.
  if (node->QueryInterface(ITransformable::iid(), &found) != S_OK) return nullptr;
  return static_cast<ITransformable*>(found);
}

const char* attribute_display_name(const DescriptorTable& table, uint32_t index) {
  const AttributeDescriptor* record = table.get(index);
  return record && record->display ? record->display : "";
}

uint32_t attribute_size(const DescriptorTable& table, uint32_t index) {
  const AttributeDescriptor* record = table.get(index);
  return record ? record->size : 0;
}
