// The fixed list of node classes the registry knows, in registration order.
//
// The rows (key, class name, display name, category) are fixed: documents
// written by the system depend on them. Each subsystem supplies the creators
// of its own classes with set_class_creators before registration runs; a row
// without a creator is registered all the same, and creating it yields null.
// A creator filed under a key no row has would leave its class uncreatable
// without a sound, so it is logged and reported to the subsystem's
// registration function, which passes the failure on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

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

// Fills in the creator of a row (in either table). Returns false, and logs
// the key, when no row has it.
[[nodiscard]] bool set_class_creator(uint32_t key, ClassCreator creator);

// Fills in the creators of several rows; false when any key has no row
// (each such key is logged; the others are filled in all the same).
struct ClassCreatorEntry {
  uint32_t key;
  ClassCreator creator;
};
[[nodiscard]] bool set_class_creators(std::initializer_list<ClassCreatorEntry> entries);

template <typename T>
INode* create_node_of() {
  return new (std::nothrow) T();
}

// The 32 GUI, style, glyph and font classes.
void register_widget_classes();
// The interface types, the "modifiers" category, then the 87 node classes.
void register_node_classes();
