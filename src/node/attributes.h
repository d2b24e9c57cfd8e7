// Descriptor tables: the per-class tables of input ports, output ports and
// attributes, built once on first use, each continuing its base class's
// table; attribute access by index and lookup by key.
//
// A class declares a table in a static getter; the static is built on the
// first call. A derived table keeps its base's records at the low indices
// (the base table answers them, so record 0 of a derived table is the very
// record of the base) and adds its own after them:
//
//   class CGlow : public CTableNode {
//    public:
//     static const DescriptorTable& attributes() {
//       static const DescriptorTable table(nullptr, {
//           HALVREN_ATTRIBUTE(CGlow, m_strength, "strength", "glow strength", type_code::kFloat),
//       });
//       return table;
//     }
//     const DescriptorTable* attribute_table() override { return &attributes(); }
//    private:
//     float m_strength = 1.0f;
//   };
//   class CPulse : public CGlow {  // index 0 stays "strength", "rate" is 1
//     static const DescriptorTable& attributes() {
//       static const DescriptorTable table(&CGlow::attributes(), {
//           HALVREN_ATTRIBUTE(CPulse, m_rate, "rate", "pulse rate", type_code::kFloat)});
//       return table;
//     }
//     ...
//   };
//
// Port records are made with port_entry (an interface-typed port) or
// value_port_entry (a value-typed port), file_port_entry and base_port_entry
// (string ports naming files and directories); their offset and size are 0.
//
// HALVREN_ATTRIBUTE checks at compile time that the member's C++ type is the
// stored type of the type code (node/values/value_types.h). Attribute values are
// copied by bytes, except values that own memory (strings, arrays,
// polygons), which are copied as objects: the source or destination of
// such an attribute must be a live object of its type (ValueScratch::prepare
// makes one in a scratch buffer).
//
// Index
//   - DescriptorEntry, port_entry, value_port_entry
//   - HALVREN_ATTRIBUTE and the member copy functions
//   - DescriptorTable
//   - get_attribute_index
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "node/node.h"
#include "node/values/value_types.h"

// The answer of the index lookups when no record has the key.
constexpr uint32_t kNoAttribute = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

// One record, and for an attribute the two copies between the node's member
// and a caller's buffer (null for port records).
struct DescriptorEntry {
  AttributeDescriptor record{};
  void (*copy_in)(CNodeBase* node, const void* source) = nullptr;
  void (*copy_out)(CNodeBase* node, void* destination) = nullptr;
};

// A port that carries an interface (or any type identifier).
inline DescriptorEntry port_entry(const char* key, const char* display, const GUID& type) {
  DescriptorEntry entry;
  AttributeDescriptor::init(entry.record, key, display, type, 0);
  return entry;
}
// A port that carries a value of a type code.
inline DescriptorEntry value_port_entry(const char* key, const char* display, uint32_t code) {
  return port_entry(key, display, make_value_type_id(code));
}

// Flags of port records (AttributeDescriptor::flags) that the XML writer
// reads: a string port that names a file keeps naming the same file when
// its document is saved into another directory (node/document/
// file_references.h).
namespace port_flag {
// A file name, path or URL; a relative name resolves against the base
// directory of the node's document.
constexpr uint32_t kFileReference = 1;
// A directory against which the names held by the node's children resolve;
// empty: the base directory of the node's own document. Written only when
// it is not empty.
constexpr uint32_t kBaseReference = 2;
}  // namespace port_flag

// A string port holding a file reference (port_flag::kFileReference).
inline DescriptorEntry file_port_entry(const char* key, const char* display) {
  DescriptorEntry entry = value_port_entry(key, display, type_code::kString);
  entry.record.flags = port_flag::kFileReference;
  return entry;
}
// A string port holding a base directory (port_flag::kBaseReference).
inline DescriptorEntry base_port_entry(const char* key, const char* display) {
  DescriptorEntry entry = value_port_entry(key, display, type_code::kString);
  entry.record.flags = port_flag::kBaseReference;
  return entry;
}

namespace attribute_detail {
template <class M>
struct member_traits;
template <class C, class T>
struct member_traits<T C::*> {
  using class_t = C;
  using value_t = T;
};

template <auto Member>
auto& member_of(CNodeBase* node) {
  using C = typename member_traits<decltype(Member)>::class_t;
  return static_cast<C*>(node)->*Member;
}

template <auto Member>
void copy_in(CNodeBase* node, const void* source) {
  using T = typename member_traits<decltype(Member)>::value_t;
  T& member = member_of<Member>(node);
  if constexpr (std::is_same_v<T, bool>) {
    member = *static_cast<const unsigned char*>(source) != 0;  // any byte but 0 is true
  } else if constexpr (std::is_trivially_copyable_v<T>) {
    std::memcpy(static_cast<void*>(&member), source, sizeof(T));
  } else {
    member = *static_cast<const T*>(source);
  }
}

template <auto Member>
void copy_out(CNodeBase* node, void* destination) {
  using T = typename member_traits<decltype(Member)>::value_t;
  const T& member = member_of<Member>(node);
  if constexpr (std::is_trivially_copyable_v<T>) {
    std::memcpy(destination, static_cast<const void*>(&member), sizeof(T));
  } else {
    *static_cast<T*>(destination) = member;
  }
}

template <auto Member, uint32_t Code>
DescriptorEntry attribute_entry(const char* key, const char* display, size_t offset) {
  using T = typename member_traits<decltype(Member)>::value_t;
  using C = typename member_traits<decltype(Member)>::class_t;
  // Members are reached from CNodeBase, not INode: INode is a virtual base,
  // from which only a dynamic_cast could reach the class.
  static_assert(std::is_base_of_v<CNodeBase, C>, "attributes are members of node classes");
  if constexpr (has_value_type<Code>::value) {
    static_assert(std::is_same_v<T, value_type_t<Code>>,
                  "the member's type is not the stored type of the attribute's type code");
  } else {
    static_assert(std::is_trivially_copyable_v<T>, "a member of an unknown type code must be plain bytes");
  }
  DescriptorEntry entry;
  AttributeDescriptor::assign(entry.record, key, display, value_type_id<Code>(), 0,
                              static_cast<uint32_t>(offset), static_cast<uint32_t>(sizeof(T)));
  entry.copy_in = &copy_in<Member>;
  entry.copy_out = &copy_out<Member>;
  return entry;
}
}  // namespace attribute_detail

// The byte position of a member inside its node. Node classes are not
// standard-layout, where offsetof is conditionally supported; the compilers
// we build with support it, and the value only documents the layout (the
// copies go through member pointers).
// clang-format off
#define HALVREN_MEMBER_OFFSET(Class, member)                        \
  ([]() {                                                           \
    _Pragma("GCC diagnostic push")                                  \
    _Pragma("GCC diagnostic ignored \"-Winvalid-offsetof\"")        \
    constexpr std::size_t halvren_offset = offsetof(Class, member); \
    _Pragma("GCC diagnostic pop")                                   \
    return halvren_offset;                                          \
  }())
// clang-format on

// An attribute record for Class::member with the given key, display name
// and type code.
#define HALVREN_ATTRIBUTE(Class, member, key, display, code)                    \
  ::attribute_detail::attribute_entry<&Class::member, (code)>((key), (display), \
                                                              HALVREN_MEMBER_OFFSET(Class, member))

// ---------------------------------------------------------------------------
// DescriptorTable
// ---------------------------------------------------------------------------
class DescriptorTable {
 public:
  // base: the table this one continues, or null.
  DescriptorTable(const DescriptorTable* base, std::initializer_list<DescriptorEntry> own);
  DescriptorTable(const DescriptorTable&) = delete;
  DescriptorTable& operator=(const DescriptorTable&) = delete;

  uint32_t count() const { return m_base_count + static_cast<uint32_t>(m_own.size()); }
  uint32_t base_count() const { return m_base_count; }
  const DescriptorTable* base() const { return m_base; }

  // Record i (the base's own record below the base's count); null when i is
  // not below the count.
  const AttributeDescriptor* get(uint32_t index) const;
  const DescriptorEntry* entry(uint32_t index) const;
  // Record i's key; "" when i is not below the count.
  const char* key(uint32_t index) const;
  // The first index whose key equals the text (exact, letter case
  // significant); kNoAttribute when none does or key is null.
  uint32_t find(const char* key) const;

  // Copies the value between the buffer and the node's member of attribute
  // i. False, touching nothing, when i is not below the count, the buffer is
  // null or the record is a port record.
  bool set_value(CNodeBase* node, uint32_t index, const void* source) const;
  bool get_value(CNodeBase* node, uint32_t index, void* destination) const;

 private:
  const DescriptorTable* m_base;
  uint32_t m_base_count;
  std::vector<DescriptorEntry> m_own;
};

// The index of the node's first attribute whose key equals the text (exact,
// letter case significant), or kNoAttribute (-1) when none does, the node
// has no attributes, or node or key is null.
uint32_t get_attribute_index(INode* node, const char* key);
