// Modifiers that change per-face data of the selected faces:
//
//   CAssignSmoothGroup (124, mask 0x10)  "smooth_group" (default 1)
//   CApplyMaterial     (134, mask 0x7A)  "material": the address its
//                                        material source delivers, 0 without
//   CFlipNormals       (139, mask 0x73)  reverses the corner order
//
// The first two share every channel of the input and own only the one they
// write; CFlipNormals rebuilds faces and corners on the input's vertices
// and shares the input's selection object.
#pragma once

#include <cstdint>

#include "mesh/modifiers/mesh_modifier_base.h"

class CAssignSmoothGroup : public CSmoothGroupModifierBase {
 public:
  HALVREN_CLASS_ID(class_id, 124)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CAssignSmoothGroup"; }
  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input < 2 ? &m_links[input] : nullptr; }
  IUnknown* get_input_value(uint32_t input) override { return input == 1 ? &m_group : nullptr; }
  void apply() override;
  // Record: the group as a 32-bit signed integer.
  void write_binary(FILE* file) override;
  void read_binary(FILE* file) override;

  InputLink m_links[2] = {{nullptr, nullptr, 0}, {nullptr, nullptr, 0}};
  TModifierHolder<type_code::kInt> m_group = make_modifier_holder<type_code::kInt>(this, 1, 1);
};

class CApplyMaterial : public CMaterialModifierBase {
 public:
  HALVREN_CLASS_ID(class_id, 134)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CApplyMaterial"; }
  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input < 2 ? &m_links[input] : nullptr; }
  // Input 1 gives the material listener, which a material telling its
  // consumers of a change finds and calls.
  void* get_input_data(uint32_t input) override;
  // The producer query, and the material output type gives the material
  // listener.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  void apply() override;
  // Record: 4 reserved bytes, written as 0 and skipped when read (the
  // material is a link).
  void write_binary(FILE* file) override;
  void read_binary(FILE* file) override;

  IMaterialListener* material_listener() { return &m_material_listener; }

  InputLink m_links[2] = {{nullptr, nullptr, 0}, {nullptr, nullptr, 0}};

 private:
  class MaterialListener final : public IMaterialListener {
   public:
    explicit MaterialListener(CApplyMaterial* owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override { return m_owner->QueryInterface(riid, out); }
    LONG AddRef() override { return m_owner->AddRef(); }
    LONG Release() override { return m_owner->Release(); }
    // The material changed: the faces must be written again.
    void on_material_changed(tessaline::IMaterial*) override {
      m_owner->mark_dirty(m_owner->dirty_mask(0) | mesh_change::kMaterialInput);
    }

   private:
    CApplyMaterial* m_owner;
  };
  MaterialListener m_material_listener{this};
};

class CFlipNormals : public CMeshModifierBase {
 public:
  HALVREN_CLASS_ID(class_id, 139)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CFlipNormals"; }
  const DescriptorTable* input_table() override { return &mesh_inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_mesh : nullptr; }
  void apply() override;

  InputLink m_mesh{nullptr, nullptr, 0};
};
