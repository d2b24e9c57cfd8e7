// The transform modifiers: they move the vertices of their input and leave
// its topology alone. The output shares every channel of the input except
// the positions, which it owns and rewrites on every apply.
//
//   key  class       base                      input 1
//   102  CRotate     CLocalSpaceModifierBase   "rotation" QuatTranslation:
//                                              centre, then quaternion
//   101  CStretch    CLocalSpaceModifierBase   "target_bounds" Box3
//   103  CScale      CMeshModifierBase         "scale" Vector3, (1, 1, 1)
//   143  CTranslate  CMeshModifierBase         "translate" Point3, (0, 0, 0)
//   138  CInflate    CMeshModifierBase         "inflate" float, 0
//
// How far a vertex moves comes from the input's selection: CRotate reads
// the weights only; the others move the vertices of the second vertex set,
// each by its weight. An input without a selection passes through.
//
// Records after the base node record (little-endian f32):
//   CRotate     centre x y z, quaternion x y z w, L (16)
//   CStretch    target minimum x y z, maximum x y z, L (16)
//   CScale      sx sy sz;  CTranslate  tx ty tz;  CInflate  distance
// Reading stores the values without marking anything; CRotate and
// CStretch recompute L^-1.
//
// Sections:
//   1. CRotate
//   2. CStretch
//   3. CScale, CTranslate, CInflate
#pragma once

#include <cstdint>
#include <cstdio>

#include "mesh/modifiers/local_space.h"

// ---------------------------------------------------------------------------
// 1. CRotate
// ---------------------------------------------------------------------------
class CRotate : public CLocalSpaceModifierBase {
 public:
  HALVREN_CLASS_ID(class_id, 102)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CRotate"; }
  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input < 2 ? &m_links[input] : nullptr; }
  IUnknown* get_input_value(uint32_t input) override { return input == 1 ? &m_rotation : nullptr; }
  void apply() override;
  void write_binary(FILE* file) override;
  void read_binary(FILE* file) override;

  TModifierHolder<type_code::kQuatTranslation> m_rotation = make_modifier_holder<type_code::kQuatTranslation>(
      this, 1, StoredQuatTranslation{{{0, 0, 0}, {0, 0, 0, 1}}});

 private:
  InputLink m_links[2] = {{nullptr, nullptr, 0}, {nullptr, nullptr, 0}};
};

// ---------------------------------------------------------------------------
// 2. CStretch
// ---------------------------------------------------------------------------
class CStretch : public CLocalSpaceModifierBase {
 public:
  HALVREN_CLASS_ID(class_id, 101)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CStretch"; }
  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input < 2 ? &m_links[input] : nullptr; }
  IUnknown* get_input_value(uint32_t input) override { return input == 1 ? &m_target : nullptr; }
  void apply() override;
  void write_binary(FILE* file) override;
  void read_binary(FILE* file) override;

  // The box of the selected vertices in local space, measured by the last
  // apply.
  const Box3& measured_box() const { return m_measured; }

  TModifierHolder<type_code::kBox3> m_target = make_modifier_holder<type_code::kBox3>(
      this, 1, StoredBox3{{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}}});

 private:
  InputLink m_links[2] = {{nullptr, nullptr, 0}, {nullptr, nullptr, 0}};
  Box3 m_measured{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
};

// ---------------------------------------------------------------------------
// 3. CScale, CTranslate, CInflate
// ---------------------------------------------------------------------------
class CScale : public CMeshModifierBase {
 public:
  HALVREN_CLASS_ID(class_id, 103)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CScale"; }
  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input < 2 ? &m_links[input] : nullptr; }
  IUnknown* get_input_value(uint32_t input) override { return input == 1 ? &m_scale : nullptr; }
  void apply() override;
  void write_binary(FILE* file) override;
  void read_binary(FILE* file) override;

  TModifierHolder<type_code::kVector3> m_scale =
      make_modifier_holder<type_code::kVector3>(this, 1, StoredVector3{{1, 1, 1}});

 private:
  InputLink m_links[2] = {{nullptr, nullptr, 0}, {nullptr, nullptr, 0}};
};

class CTranslate : public CMeshModifierBase {
 public:
  HALVREN_CLASS_ID(class_id, 143)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CTranslate"; }
  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input < 2 ? &m_links[input] : nullptr; }
  IUnknown* get_input_value(uint32_t input) override { return input == 1 ? &m_translate : nullptr; }
  void apply() override;
  void write_binary(FILE* file) override;
  void read_binary(FILE* file) override;

  TModifierHolder<type_code::kPoint3> m_translate =
      make_modifier_holder<type_code::kPoint3>(this, 1, StoredPoint3{{0, 0, 0}});

 private:
  InputLink m_links[2] = {{nullptr, nullptr, 0}, {nullptr, nullptr, 0}};
};

class CInflate : public CMeshModifierBase {
 public:
  HALVREN_CLASS_ID(class_id, 138)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CInflate"; }
  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input < 2 ? &m_links[input] : nullptr; }
  IUnknown* get_input_value(uint32_t input) override { return input == 1 ? &m_inflate : nullptr; }
  void apply() override;
  void write_binary(FILE* file) override;
  void read_binary(FILE* file) override;

  TModifierHolder<type_code::kFloat> m_inflate = make_modifier_holder<type_code::kFloat>(this, 1, 0.0f);

 private:
  InputLink m_links[2] = {{nullptr, nullptr, 0}, {nullptr, nullptr, 0}};
};
