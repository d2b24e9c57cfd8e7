// Materials: the interface every material implements, the base they share
// and the root class CSimpleMaterial.
//
// A material is a node that decides how geometry is drawn. Drawing clients
// hold it through a port typed with the material output type and call
// begin (render context), any number of draw_primitive /
// draw_indexed_primitive with the vertex and index sources already set,
// then end; nothing checks that order. The material's Direct3D objects are
// made lazily through its IDeviceResource part on the rendering thread and
// dropped on device loss or teardown.
//
// Index
//   - tessaline::IMaterial
//   - CMaterialBase: flags attribute, the "material" output, dirty word,
//     queries, release with destructors
//   - CSimpleMaterial: colour attribute, the pass-through pixel shader slot
#pragma once

#include <cstdint>

#include "node/attributes.h"
#include "node/material_listener.h"
#include "node/geometry/math_types.h"
#include "node/scene_interfaces.h"
#include "node/table_node.h"
#include "node/values/value_types.h"
#include "platform/d3d9/d3d9.h"

class CRenderContext;

namespace tessaline {
class ITexture;

// The node interface followed by the drawing protocol. INode is a virtual
// base, shared with the node base the implementation stands on.
class IMaterial : public virtual INode {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::IMaterial)
  // A second getter of the same identifier with a static of its own (the
  // "lights" inputs of the lit materials are typed with it).
  HALVREN_INTERFACE_ID(iid_copy, interface_key::IMaterial)
  // The type of material outputs.
  HALVREN_INTERFACE_ID(port_type_id, interface_key::IMaterialPortType)

  // The class's pixel-shader text, or null; the profile is ignored.
  virtual const char* get_pixel_shader_source(uint32_t profile) = 0;
  virtual IDirect3DPixelShader9* get_pixel_shader() = 0;
  virtual void begin(CRenderContext* context) = 0;
  virtual HRESULT draw_primitive(CRenderContext* context, D3DPRIMITIVETYPE type, UINT start_vertex,
                                 UINT primitive_count) = 0;
  virtual HRESULT draw_indexed_primitive(CRenderContext* context, D3DPRIMITIVETYPE type, INT base_vertex_index,
                                         UINT min_vertex_index, UINT vertex_count, UINT start_index,
                                         UINT primitive_count) = 0;
  virtual void end() = 0;
  virtual bool is_transparent() = 0;
  virtual bool set_quality_level(uint32_t level) = 0;
  // The size of one texel of the material's texture in texture coordinates,
  // written to out; returns out.
  virtual Vector2* get_texel_size(Vector2* out) = 0;
  virtual const char* get_attribute_display_name(uint32_t index) = 0;
  virtual uint32_t get_attribute_size(uint32_t index) = 0;
  virtual void mark_dirty(uint32_t index) = 0;
  // The storage of input i, or null (the node base declares the same
  // operation; one implementation answers both).
  virtual InputLink* get_input_storage(uint32_t input) = 0;
  virtual void attribute_changed(uint32_t index) = 0;

 protected:
  ~IMaterial() = default;
};

}  // namespace tessaline

// ---------------------------------------------------------------------------
// CMaterialBase
// ---------------------------------------------------------------------------

// What every material inherits unless its class says otherwise: attribute 0
// "material_flags", one output "material" that delivers the material itself
// for any index, a dirty word whose bit 0 means the derived device state
// must be rebuilt (set at construction, never cleared here), and the
// drawing protocol's defaults: begin sets the class's pixel shader, the
// draws pass straight to the device, end restores nothing.
class CMaterialBase : public CTableNode, public tessaline::IMaterial, public IDeviceResource {
 public:
  // Bit 0 of material_flags: draw both faces.
  static constexpr uint32_t kDrawBothFaces = 1u;
  static constexpr uint32_t kDirtyDeviceState = 1u;

  static const DescriptorTable& outputs();
  static const DescriptorTable& attributes();

  // IUnknown: IUnknown, INode and the material identifier give the material,
  // IDeviceResource its second interface; no reference is added. Release
  // at 0 or below drops the device objects, cuts the links and deletes the
  // object with its destructor.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG Release() override;
  LONG AddRef() override;

  // INode
  const DescriptorTable* output_table() override { return &outputs(); }
  const DescriptorTable* attribute_table() override { return &attributes(); }
  // The material itself, as a tessaline::IMaterial*, for any index.
  void* get_output(uint32_t output) override;
  // Writes the link and marks the material dirty.
  void set_input_link(uint32_t input, INode* source, uint32_t source_output) override;

  // tessaline::IMaterial defaults
  const char* get_pixel_shader_source(uint32_t profile) override {
    (void)profile;
    return nullptr;
  }
  IDirect3DPixelShader9* get_pixel_shader() override { return nullptr; }
  // With a context whose device is ready: prepare, then the class's pixel
  // shader on the device (null selects the fixed-function pipeline).
  void begin(CRenderContext* context) override;
  HRESULT draw_primitive(CRenderContext* context, D3DPRIMITIVETYPE type, UINT start_vertex,
                         UINT primitive_count) override;
  HRESULT draw_indexed_primitive(CRenderContext* context, D3DPRIMITIVETYPE type, INT base_vertex_index,
                                 UINT min_vertex_index, UINT vertex_count, UINT start_index,
                                 UINT primitive_count) override;
  void end() override {}
  bool is_transparent() override { return false; }
  bool set_quality_level(uint32_t level) override {
    (void)level;
    return true;
  }
  // (1/256, 1/256): a material without a texture.
  Vector2* get_texel_size(Vector2* out) override;
  const char* get_attribute_display_name(uint32_t index) override;
  uint32_t get_attribute_size(uint32_t index) override;
  void mark_dirty(uint32_t index) override {
    (void)index;
    m_dirty |= kDirtyDeviceState;
  }
  InputLink* get_input_storage(uint32_t input) override {
    (void)input;
    return nullptr;
  }
  void attribute_changed(uint32_t index) override { mark_dirty(index); }

  // IDeviceResource defaults: nothing to make or drop.
  void prepare(CRenderContext* context) override { (void)context; }
  void release() override {}
  void reserved() override {}

  uint32_t get_material_flags() const { return m_material_flags; }
  uint32_t get_dirty() const { return m_dirty; }

  // The texture an input holding one yields: the linked source, else the
  // local value (a tessaline::ITexture*); null unless that object answers
  // the texture query (a palette on the same port type is no texture).
  static tessaline::ITexture* texture_of(const InputLink* link);
  // The texture this material's input yields: a linked source's output is
  // taken only when its port type fits the input (a mesh or string output
  // linked in code delivers no object to query), then as texture_of.
  tessaline::ITexture* texture_input(uint32_t input);
  // Tells every consumer whose input data answers IMaterialListener that
  // the material changed (textured materials forward their texture's
  // change notices this way).
  void notify_material_consumers();

 protected:
  CMaterialBase() = default;
  void on_attribute_set(uint32_t index) override { mark_dirty(index); }

  uint32_t m_material_flags = 0;
  uint32_t m_dirty = kDirtyDeviceState;
};

// ---------------------------------------------------------------------------
// CSimpleMaterial
// ---------------------------------------------------------------------------

// The root material: attribute 1 "colour", no inputs, and the pass-through
// pixel shader shared by every instance. Its shader text is not one the
// layer's assembler accepts, so in practice it draws with the fixed-function
// pipeline and whatever state is current. Not in the class registry: the
// shell builds one directly.
class CSimpleMaterial : public CMaterialBase {
 public:
  HALVREN_CLASS_ID(class_id, 5001)
  static constexpr const char* kClassName = "CSimpleMaterial";
  static constexpr const char* kPassThroughShader = "ps_2_0;mov oC0, r0";

  CSimpleMaterial();
  ~CSimpleMaterial() override;

  static const DescriptorTable& attributes();
  const DescriptorTable* attribute_table() override { return &attributes(); }

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }

  const char* get_pixel_shader_source(uint32_t profile) override {
    (void)profile;
    return kPassThroughShader;
  }
  IDirect3DPixelShader9* get_pixel_shader() override { return m_pixel_shader; }

  // Takes the shared pass-through shader (made on first use), unless the
  // material holds one already.
  void prepare(CRenderContext* context) override;
  // Drops the material's reference to the shader.
  void release() override;

  const StoredColour& colour() const { return m_colour; }

 private:
  void take_pass_through_shader(IDirect3DDevice9* device);

  StoredColour m_colour{};
  IDirect3DPixelShader9* m_pixel_shader = nullptr;
};
