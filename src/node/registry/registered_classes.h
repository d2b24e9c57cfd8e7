// The fixed list of node classes the registry knows, in registration order.
//
// The rows (key, class name, display name, category) are fixed: documents
// written by the system depend on them. Each subsystem supplies the creators
// of its own classes with set_class_creator before registration runs; a row
// without a creator is registered all the same, and creating it yields null.
#pragma once

#include <cstddef>
#include <cstdint>

#include "node/registry/class_registry.h"

struct RegisteredClassRow {
  uint32_t key;
  const char* class_name;
  const char* display_name;
  uint32_t category;
  ClassCreator creator;
};

// The two tables, in registration order.
const RegisteredClassRow* widget_class_rows(size_t* count);
const RegisteredClassRow* node_class_rows(size_t* count);

// Fills in the creator of a row (in either table). Returns false when no row
// has the key.
bool set_class_creator(uint32_t key, ClassCreator creator);

template <typename T>
INode* create_node_of() {
  return new (std::nothrow) T();
}

// The 32 GUI, style, glyph and font classes.
void register_widget_classes();
// The interface types, the "modifiers" category, then the 87 node classes.
void register_node_classes();
