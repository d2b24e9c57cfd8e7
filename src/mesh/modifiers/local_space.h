// TLocalSpaceModifier<Base>: a modifier variant that works in a local space
// given by the "lspacemat" attribute, a matrix L kept with its inverse.
// Modifiers apply L . X . L^-1 (L first), so X acts in the space L maps
// mesh coordinates into.
//
//   CLocalSpaceModifierBase   over CDeformModifierBase (rotate, stretch)
//   CUVProjectionModifierBase over CUVModifierBase (UV cube, UV plane)
//
// Setting "lspacemat" recomputes L^-1 (a singular L keeps the inverse it
// had, with a log line), ORs dirty_mask (0) and tells the consumers, so the
// new space shows at the next pull. A parameter change ORs 3 for inputs 1
// and 2 only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "mesh/modifiers/mesh_modifier_base.h"
#include "node/util/log.h"

template <class Base>
class TLocalSpaceModifier : public Base {
 public:
  static const DescriptorTable& local_space_attributes() {
    static const DescriptorTable table(nullptr, {HALVREN_ATTRIBUTE(TLocalSpaceModifier, m_local, "lspacemat",
                                                                   "local space matrix", type_code::kMatrix4)});
    return table;
  }
  const DescriptorTable* attribute_table() override { return &local_space_attributes(); }

  void on_attribute_changed(uint32_t input) override {
    this->mark_dirty(input == 1 || input == 2 ? 3u : 0u);
  }
  const char* get_attribute_display_name(uint32_t index) { return index == 0 ? "local space matrix" : ""; }
  uint32_t get_attribute_size(uint32_t index) { return index == 0 ? 64 : 0; }

  const Matrix4& local_matrix() const { return m_local; }
  const Matrix4& inverse_local_matrix() const { return m_inverse; }
  // Stores L and recomputes its inverse without marking anything (reading
  // a record).
  void store_local_matrix(const Matrix4& local) {
    static_cast<Matrix4&>(m_local) = local;
    invert_local();
  }

  StoredMatrix4 m_local{identity_matrix()};
  Matrix4 m_inverse = identity_matrix();

 protected:
  void on_attribute_set(uint32_t index) override {
    if (index != 0) return;
    invert_local();
    this->mark_dirty(this->dirty_mask(0));
  }
  void invert_local() {
    if (!matrix_inverse(m_inverse, m_local))
      log_line() << this->get_class_name() << " #" << this->get_uid()
                 << ": the local space matrix has no inverse; the previous inverse is kept.";
  }
  void write_local(FILE* file) {
    uint32_t words[16];
    std::memcpy(words, m_local.m, 64);
    write_record_words(file, words, 16);
  }
  // Reads L into place; false (L unchanged) when the file ends first.
  bool read_local(FILE* file) {
    uint32_t words[16];
    if (!read_record_words(file, words, 16, "a local space matrix")) return false;
    std::memcpy(m_local.m, words, 64);
    return true;
  }
};

class CLocalSpaceModifierBase : public TLocalSpaceModifier<CDeformModifierBase> {};
class CUVProjectionModifierBase : public TLocalSpaceModifier<CUVModifierBase> {};
