// Test nodes around mesh producers:
//
//   RecordingConsumer   one input "mesh" typed IMeshInput whose listener
//                       logs every (data, flags) call in order
//   MaterialStandIn     one output "material" typed as material outputs;
//                       delivers its own address
//   PassThroughModifier a CMeshModifierBase whose apply shares the input
//                       mesh's channels and counts its runs
//   ForeignSource       one output typed with an unrelated interface key
//
// register_mesh_stand_ins registers them under the keys below (after the
// real mesh classes and the scene stand-ins have been registered).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mesh/modifiers/mesh_modifier_base.h"
#include "mesh/producers/mesh_interfaces.h"
#include "node/table_node.h"

namespace mesh_stand_in {
constexpr uint32_t kConsumer = 991001;
constexpr uint32_t kMaterial = 991002;
constexpr uint32_t kPassThrough = 991003;
constexpr uint32_t kForeign = 991004;
}  // namespace mesh_stand_in

void register_mesh_stand_ins();

struct ListenerCall {
  void* data;
  uint32_t flags;
  bool operator==(const ListenerCall&) const = default;
};

class RecordingConsumer : public CTableNode {
 public:
  const GUID& get_class_id() override;
  const char* get_class_name() override { return "CRecordingConsumer"; }
  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &link : nullptr; }
  void* get_input_data(uint32_t input) override;

  // The mesh its source delivers now (null when unlinked).
  CMesh* pull();

  class Listener final : public IMeshListener {
   public:
    explicit Listener(RecordingConsumer* owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override { return m_owner->QueryInterface(riid, out); }
    LONG AddRef() override { return m_owner->AddRef(); }
    LONG Release() override { return m_owner->Release(); }
    void on_input_changed(void* data, uint32_t flags) override;
    size_t get_memory_size() override { return 0; }

   private:
    RecordingConsumer* m_owner;
  };

  InputLink link{nullptr, nullptr, 0};
  Listener listener{this};
  std::vector<ListenerCall> calls;
  // Called from on_input_changed when set (to pull from inside a notice).
  bool pull_when_told = false;
};

class MaterialStandIn : public CTableNode {
 public:
  const GUID& get_class_id() override;
  const char* get_class_name() override { return "CMaterialStandIn"; }
  static const DescriptorTable& outputs();
  const DescriptorTable* output_table() override { return &outputs(); }
  void* get_output(uint32_t) override { return this; }
  MaterialId id() { return reinterpret_cast<MaterialId>(get_output(0)); }
};

class ForeignSource : public CTableNode {
 public:
  const GUID& get_class_id() override;
  const char* get_class_name() override { return "CForeignSource"; }
  static const DescriptorTable& outputs();
  const DescriptorTable* output_table() override { return &outputs(); }
  void* get_output(uint32_t) override { return &junk; }
  char junk[64] = {};
};

class PassThroughModifier : public CMeshModifierBase {
 public:
  const GUID& get_class_id() override;
  const char* get_class_name() override { return "CPassThrough"; }
  const DescriptorTable* input_table() override { return &mesh_inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &link : nullptr; }
  void apply() override;

  InputLink link{nullptr, nullptr, 0};
  int applies = 0;
  // The input mesh the last apply saw (null when none).
  CMesh* last_input = nullptr;
};
