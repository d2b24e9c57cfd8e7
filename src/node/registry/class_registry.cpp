/*
 * Stores class descriptors in two hash maps, one keyed by class key and one mapping class name to
 * key, so name lookups resolve through the key map. Categories live in a vector searched linearly,
 * and register_class appends a key to a category only when that category is already listed, so
 * add_category must run before the classes of that category are registered. Interface types live
 * in a separate function-local static table, and the registry itself is a function-local static
 * reached through class_registry().
 */
#include "node/registry/class_registry.h"

void ClassRegistry::register_class(const ClassDescriptor& d) {
  // The category append runs before the maps are checked, so registering a key again appends it
  // again; a category id with no record lists nothing.
  for (CategoryRecord& category : m_categories) {
    if (category.id == d.category) {
      category.class_keys.push_back(d.key);
      break;
    }
  }
  // A null class name is filed under the empty string; emplace keeps the first entry for both the
  // name and the key.
  m_names.emplace(d.class_name ? d.class_name : "", d.key);
  m_classes.emplace(d.key, d);
}

const ClassDescriptor* ClassRegistry::find_by_key(uint32_t key) const {
  auto it = m_classes.find(key);
  return it == m_classes.end() ? nullptr : &it->second;
}

const ClassDescriptor* ClassRegistry::find_by_name(const char* class_name) const {
  if (!class_name) return nullptr;
  auto it = m_names.find(class_name);
  return it == m_names.end() ? nullptr : find_by_key(it->second);
}

INode* ClassRegistry::create_by_key(uint32_t key) const {
  const ClassDescriptor* d = find_by_key(key);
  if (!d || !d->creator) return nullptr;
  return d->creator();
}

INode* ClassRegistry::create_by_name(const char* class_name) const {
  const ClassDescriptor* d = find_by_name(class_name);
  if (!d || !d->creator) return nullptr;
  return d->creator();
}

uint32_t ClassRegistry::get_category(uint32_t key) const {
  const ClassDescriptor* d = find_by_key(key);
  return d ? d->category : 0;
}

void ClassRegistry::add_category(uint32_t id, const char* key, const char* display_name,
                                 const uint32_t* interface_keys) {
  if (find_category(id)) return;
  CategoryRecord record;
  record.id = id;
  record.key = key;
  record.display_name = display_name;
  // Copies up to, but not including, the first zero; a null list gives no interface keys.
  for (const uint32_t* k = interface_keys; k && *k; ++k) record.interface_keys.push_back(*k);
  m_categories.push_back(std::move(record));
}

const CategoryRecord* ClassRegistry::find_category(uint32_t id) const {
  for (const CategoryRecord& c : m_categories)
    if (c.id == id) return &c;
  return nullptr;
}

void ClassRegistry::clear() {
  m_categories.clear();
  m_classes.clear();
  m_names.clear();
}

ClassRegistry& class_registry() {
  static ClassRegistry registry;
  return registry;
}

namespace {
std::unordered_map<uint32_t, InterfaceTypeRecord>& interface_types() {
  static std::unordered_map<uint32_t, InterfaceTypeRecord> types;
  return types;
}
}  // namespace

void register_interface_type(const InterfaceTypeRecord& record) {
  interface_types().emplace(record.interface_key, record);
}

bool interface_type_accepts(uint32_t interface_key, uint32_t port_type) {
  auto it = interface_types().find(interface_key);
  // An interface key with no record accepts every port type.
  if (it == interface_types().end()) return true;
  return it->second.port_type == port_type;
}

const InterfaceTypeRecord& get_interface_type(uint32_t interface_key) {
  // A static, so the reference returned for an unknown key stays valid for the program's life.
  static const InterfaceTypeRecord unknown{0, 0, "UnknownType", "Unknown Type"};
  auto it = interface_types().find(interface_key);
  return it == interface_types().end() ? unknown : it->second;
}

void clear_interface_types() { interface_types().clear(); }
