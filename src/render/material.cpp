#include "render/material.h"

#include <cstring>

#include "node/ports.h"
#include "node/typed_links.h"
#include "platform/d3dx/d3dx_shader.h"
#include "render/d3d_helpers.h"
#include "render/render_context.h"
#include "render/textures/texture.h"

// ---------------------------------------------------------------------------
// CMaterialBase
// ---------------------------------------------------------------------------

const DescriptorTable& CMaterialBase::outputs() {
  static const DescriptorTable table(nullptr, {
                                                  port_entry("material", "output material",
                                                             tessaline::IMaterial::port_type_id()),
                                              });
  return table;
}

const DescriptorTable& CMaterialBase::attributes() {
  static const DescriptorTable table(
      nullptr, {
                   HALVREN_ATTRIBUTE(CMaterialBase, m_material_flags, "material_flags", "material flags",
                                     type_code::kUInt),
               });
  return table;
}

HRESULT CMaterialBase::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INode::iid())) {
    *out = static_cast<INode*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, tessaline::IMaterial::iid())) {
    *out = static_cast<tessaline::IMaterial*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, IDeviceResource::iid())) {
    *out = static_cast<IDeviceResource*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

LONG CMaterialBase::AddRef() { return ++m_ref; }

LONG CMaterialBase::Release() {
  --m_ref;
  if (m_ref <= 0) {
    // Device objects first, while the whole object still answers its
    // virtual operations; then the links, so no neighbour keeps a pointer
    // to freed memory; then the destructors free names, links and state.
    static_cast<IDeviceResource*>(this)->release();
    disconnect_node(this);
    delete this;
    return 0;
  }
  return m_ref;
}

void* CMaterialBase::get_output(uint32_t output) {
  (void)output;
  return static_cast<tessaline::IMaterial*>(this);
}

void CMaterialBase::set_input_link(uint32_t input, INode* source, uint32_t source_output) {
  CTableNode::set_input_link(input, source, source_output);
  m_dirty |= kDirtyDeviceState;
}

void CMaterialBase::begin(CRenderContext* context) {
  if (!context) return;
  IDirect3DDevice9* device = context->get_device();
  if (context->device_state() != CRenderContext::kDeviceReady || !device) return;
  prepare(context);
  device->SetPixelShader(get_pixel_shader());
}

HRESULT CMaterialBase::draw_primitive(CRenderContext* context, D3DPRIMITIVETYPE type, UINT start_vertex,
                                      UINT primitive_count) {
  IDirect3DDevice9* device = context ? context->get_device() : nullptr;
  if (!device) return D3DERR_INVALIDCALL;
  return device->DrawPrimitive(type, start_vertex, primitive_count);
}

HRESULT CMaterialBase::draw_indexed_primitive(CRenderContext* context, D3DPRIMITIVETYPE type, INT base_vertex_index,
                                              UINT min_vertex_index, UINT vertex_count, UINT start_index,
                                              UINT primitive_count) {
  IDirect3DDevice9* device = context ? context->get_device() : nullptr;
  if (!device) return D3DERR_INVALIDCALL;
  return device->DrawIndexedPrimitive(type, base_vertex_index, min_vertex_index, vertex_count, start_index,
                                      primitive_count);
}

tessaline::ITexture* CMaterialBase::texture_of(const InputLink* link) {
  if (!link) return nullptr;
  void* texture = nullptr;
  if (link->source) {
    // Texture outputs deliver their node: ask the node itself, which is
    // typed, rather than the untyped pointer its output hands out (a
    // palette's output shares the port type and is no texture).
    if (link->source->QueryInterface(tessaline::ITexture::iid(), &texture) != S_OK) return nullptr;
    return static_cast<tessaline::ITexture*>(texture);
  }
  // A local value is put there in code, always as a tessaline::ITexture*.
  auto* local = static_cast<tessaline::ITexture*>(link->local);
  if (!local || local->QueryInterface(tessaline::ITexture::iid(), &texture) != S_OK) return nullptr;
  return static_cast<tessaline::ITexture*>(texture);
}

tessaline::ITexture* CMaterialBase::texture_input(uint32_t input) {
  const InputLink* link = get_input_storage(input);
  if (!link) return nullptr;
  if (link->source && !link_accepted(link->source, link->source_output, this, input)) return nullptr;
  return texture_of(link);
}

void CMaterialBase::notify_material_consumers() {
  OutputLinkArray* links = get_output_links(0);
  if (!links) return;
  // A consumer's reaction may change the links: walk a copy.
  const std::vector<OutputLink> copy = links->records();
  for (const OutputLink& link : copy) {
    auto* consumer = dynamic_cast<CNodeBase*>(link.consumer);
    if (!consumer) continue;
    // Only an input whose data is an object (not its bare storage) can be
    // asked.
    void* data = consumer->get_input_data(link.consumer_input);
    if (!data || data == consumer->get_input_storage(link.consumer_input)) continue;
    void* answer = nullptr;
    if (static_cast<IUnknown*>(data)->QueryInterface(IMaterialListener::iid(), &answer) != S_OK || !answer)
      continue;
    // Checked, so a consumer answering the identifier with an object of
    // another interface is skipped instead of called.
    if (auto* listener = dynamic_cast<IMaterialListener*>(static_cast<IUnknown*>(answer)))
      listener->on_material_changed(this);
  }
}

Vector2* CMaterialBase::get_texel_size(Vector2* out) {
  if (out) *out = Vector2{1.0f / 256.0f, 1.0f / 256.0f};
  return out;
}

const char* CMaterialBase::get_attribute_display_name(uint32_t index) {
  const DescriptorTable* table = attribute_table();
  const AttributeDescriptor* record = table ? table->get(index) : nullptr;
  return record ? record->display : "";
}

uint32_t CMaterialBase::get_attribute_size(uint32_t index) {
  const DescriptorTable* table = attribute_table();
  const AttributeDescriptor* record = table ? table->get(index) : nullptr;
  return record ? record->size : 0;
}

// ---------------------------------------------------------------------------
// CSimpleMaterial
// ---------------------------------------------------------------------------

namespace {
// The pass-through shader every CSimpleMaterial shares, the device it was
// made on, and whether its text failed to assemble: the text does not
// change, so a failure is final and begin need not run the assembler again
// at every draw.
struct PassThroughShader {
  IDirect3DPixelShader9* shader = nullptr;
  IDirect3DDevice9* device = nullptr;
  bool assembly_failed = false;
};
PassThroughShader g_pass_through;
}  // namespace

CSimpleMaterial::CSimpleMaterial() { m_colour.a = 1.0f; }

CSimpleMaterial::~CSimpleMaterial() { safe_release(m_pixel_shader); }

const DescriptorTable& CSimpleMaterial::attributes() {
  static const DescriptorTable table(
      &CMaterialBase::attributes(),
      {
          HALVREN_ATTRIBUTE(CSimpleMaterial, m_colour, "colour", "material colour", type_code::kColour),
      });
  return table;
}

void CSimpleMaterial::prepare(CRenderContext* context) {
  if (m_pixel_shader || !context) return;
  take_pass_through_shader(context->get_device());
}

void CSimpleMaterial::take_pass_through_shader(IDirect3DDevice9* device) {
  if (!device) return;
  // A shader belongs to its device: one made on another device is dropped
  // (its holder keeps that device object allocated, so the address cannot
  // have been reused by a newer device).
  if (g_pass_through.shader && g_pass_through.device != device) {
    safe_release(g_pass_through.shader);
    g_pass_through.device = nullptr;
  }
  if (!g_pass_through.shader) {
    if (g_pass_through.assembly_failed) return;
    LPD3DXBUFFER code = nullptr;
    const HRESULT assembled =
        D3DXAssembleShader(kPassThroughShader, static_cast<UINT>(std::strlen(kPassThroughShader)), nullptr,
                           nullptr, 0, &code, nullptr);
    if (FAILED(assembled) || !code) {
      g_pass_through.assembly_failed = true;
      safe_release(code);
      return;
    }
    IDirect3DPixelShader9* shader = nullptr;
    const HRESULT created =
        device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader);
    safe_release(code);
    if (FAILED(created) || !shader) {
      safe_release(m_pixel_shader);
      return;
    }
    g_pass_through.shader = shader;  // the slot's own reference
    g_pass_through.device = device;
  }
  g_pass_through.shader->AddRef();
  m_pixel_shader = g_pass_through.shader;
}

void CSimpleMaterial::release() { safe_release(m_pixel_shader); }
