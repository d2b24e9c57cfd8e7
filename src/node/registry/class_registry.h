// The class registry: creates nodes by class key (binary documents) or class
// name (XML documents), keeps the node categories and the table of interface
// types that decides which outputs may feed which inputs.
//
// Index
//   - ClassDescriptor, CategoryRecord, InterfaceTypeRecord
//   - ClassRegistry and g_class_registry
//   - interface types: register_interface_type, interface_type_accepts,
//     get_interface_type
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "node/node.h"

// Allocates and constructs one node (count 0); null when allocation fails.
using ClassCreator = INode* (*)();

struct ClassDescriptor {
  uint32_t key = 0;
  const char* class_name = "";
  const char* display_name = "";
  ClassCreator creator = nullptr;
  uint32_t category = 0;
};

struct CategoryRecord {
  uint32_t id = 0;
  const char* key = "";
  const char* display_name = "";
  std::vector<uint32_t> interface_keys;
  std::vector<uint32_t> class_keys;  // registered classes of the category, in order
};

struct InterfaceTypeRecord {
  uint32_t port_type = 0;
  uint32_t interface_key = 0;
  const char* name = "";
  const char* description = "";
};

class ClassRegistry {
 public:
  // Adds a class; a key or name registered already keeps its first entry.
  void register_class(const ClassDescriptor& descriptor);
  // A new node (count 0), or null when the key is unknown or has no creator.
  INode* create_by_key(uint32_t key) const;
  // Same by class name (whole text, letter case significant).
  INode* create_by_name(const char* class_name) const;
  // The class's category, or 0 when the key is not registered.
  uint32_t get_category(uint32_t key) const;
  // Adds the record unless one with the same id is listed already.
  // interface_keys is copied from a zero-terminated list.
  void add_category(uint32_t id, const char* key, const char* display_name, const uint32_t* interface_keys);

  const ClassDescriptor* find_by_key(uint32_t key) const;
  const ClassDescriptor* find_by_name(const char* class_name) const;
  const std::vector<CategoryRecord>& categories() const { return m_categories; }
  const CategoryRecord* find_category(uint32_t id) const;

  // Empties every map (tests start from a clean registry with this).
  void clear();

 private:
  std::vector<CategoryRecord> m_categories;
  std::unordered_map<uint32_t, ClassDescriptor> m_classes;
  std::unordered_map<std::string, uint32_t> m_names;
};

ClassRegistry& class_registry();
#define g_class_registry (class_registry())

// Inserts the record under its interface key; a key present already keeps
// its earlier record.
void register_interface_type(const InterfaceTypeRecord& record);
// True when no record exists for the interface key; else true exactly when
// the port type equals the record's.
bool interface_type_accepts(uint32_t interface_key, uint32_t port_type);
// The record, or {0, 0, "UnknownType", "Unknown Type"}.
const InterfaceTypeRecord& get_interface_type(uint32_t interface_key);
// Empties the interface-type table (tests).
void clear_interface_types();
