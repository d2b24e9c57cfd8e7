// CLightCollection: the scene's lights, as one light set for the lit
// materials.
//
// The scene registers every light it receives here (and its environment
// map); the collection files them by C++ class, so a stand-in that merely
// reports a light's class key is filed in no list:
//   CPointLight -> point lights, CDirectionalLight -> directional lights,
//   CEnvironmentMap -> the map (a later one replaces it), anything else ->
//   the child list only.
// Every added node is appended to the child list with one reference, and
// its registration is passed up to a parent that answers INodeGroup. The
// collection never becomes the lights' parent: they stay the scene's.
//
// As ILightSet it uploads, on each lit material's effect, the first 4
// directional and 8 point lights in insertion order, in the space of the
// matrix it is given (the drawn object's own), and the map's two textures.
// The set is reached through output 0 "lights" (port type 734525) or the
// render context's current light set, never by a query: key 734522 names
// the materials' interface, by which documents file their materials.
//
// Index
//   - CLightCollection: group, renderable, light set
//   - pack_lights (the records of one upload)
#pragma once

#include <cstdint>
#include <vector>

#include "node/node.h"
#include "node/scene_interfaces.h"
#include "node/table_node.h"
#include "render/light_set.h"

class CPointLight;
class CDirectionalLight;
class CEnvironmentMap;

class CLightCollection : public CTableNode, public INodeGroup, public IRenderable, public ILightSet {
 public:
  static constexpr uint32_t kClassKey = 200;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CLightCollection";

  CLightCollection() = default;
  ~CLightCollection() override;

  // IUnknown and INode: the node; IRenderable; INodeGroup. Nothing else
  // (ILightSet comes from the output or the render context).
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  // INode: output 0 "lights" delivers the ILightSet.
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  static const DescriptorTable& outputs();
  const DescriptorTable* output_table() override { return &outputs(); }
  void* get_output(uint32_t output) override { return output == 0 ? static_cast<ILightSet*>(this) : nullptr; }

  // INodeGroup
  void request_triple_a(uint32_t a, uint32_t b, uint32_t c) override;
  void request_triple_b(uint32_t a, uint32_t b, uint32_t c) override;
  void register_node(INode* node) override;
  void request_single(INode* node) override;
  HRESULT add_child(INode* node) override;
  // Every occurrence leaves the light lists (and the map slot), the first
  // leaves the child list with one release; nothing for a node not held.
  void remove_child(INode* node) override;
  uint32_t get_child_count() override { return static_cast<uint32_t>(m_children.size()); }
  INode* get_child(uint32_t index) override { return index < m_children.size() ? m_children[index] : nullptr; }
  void forget_subtree_uids(INode* node) override;

  // IRenderable: point lights, then directional lights.
  void render(CRenderContext* context) override;
  const Box3* get_bounds() override;
  bool is_transparent() override { return false; }
  void parent_matrix_changed(const Matrix4*) override {}

  // ILightSet
  uint32_t reserved_a(uintptr_t) override { return 0; }
  uint32_t reserved_b(uintptr_t) override { return 0; }
  void apply(CRenderContext* context, const Matrix4* to_object_space) override;
  void upload_lights(CRenderContext* context, const Matrix4* to_object_space, const Box3* box) override;
  void finish() override {}
  void reserved_colour_a(float* out) override { fill_ones(out); }
  void reserved_colour_b(float* out) override { fill_ones(out); }
  void reserved_colour_c(float* out) override { fill_ones(out); }

  // The records an upload with this matrix sends.
  LightUpload pack(const Matrix4& to_object_space);

  const std::vector<CPointLight*>& point_lights() const { return m_point_lights; }
  const std::vector<CDirectionalLight*>& directional_lights() const { return m_directional_lights; }
  CEnvironmentMap* environment_map() const { return m_environment_map; }
  // The effect last uploaded to (not owned; may be gone).
  ID3DXEffect* last_effect() const { return m_last_effect; }

 private:
  static void fill_ones(float* out) {
    if (out) out[0] = out[1] = out[2] = out[3] = 1.0f;
  }

  CEnvironmentMap* m_environment_map = nullptr;
  ID3DXEffect* m_last_effect = nullptr;
  std::vector<INode*> m_children;
  std::vector<CPointLight*> m_point_lights;
  std::vector<CDirectionalLight*> m_directional_lights;
};
