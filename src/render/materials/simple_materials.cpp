#include "render/materials/simple_materials.h"

#include <cmath>
#include <cstring>

#include "node/ports.h"
#include "node/registry/registered_classes.h"
#include "node/typed_links.h"
#include "platform/d3dx/d3dx_shader.h"
#include "render/d3d_helpers.h"
#include "render/render_context.h"

namespace {

// A process-wide shader and the device it was made on. A shader made on
// another device is dropped before use (its holder keeps that device object
// allocated, so the address cannot have been reused by a newer device).
struct SharedShader {
  IDirect3DPixelShader9* shader = nullptr;
  IDirect3DDevice9* device = nullptr;

  void drop() {
    safe_release(shader);
    device = nullptr;
  }
  // Makes the shader from the text unless the slot holds one for this
  // device; the slot keeps the one reference creation gives. Null when the
  // text does not assemble or the device refuses it.
  IDirect3DPixelShader9* ensure(IDirect3DDevice9* on, const char* text) {
    if (!on) return nullptr;
    if (shader && device != on) drop();
    if (shader) return shader;
    LPD3DXBUFFER code = nullptr;
    const HRESULT assembled =
        D3DXAssembleShader(text, static_cast<UINT>(std::strlen(text)), nullptr, nullptr, 0, &code, nullptr);
    if (FAILED(assembled) || !code) {
      safe_release(code);
      return nullptr;
    }
    IDirect3DPixelShader9* made = nullptr;
    const HRESULT created = on->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &made);
    safe_release(code);
    if (FAILED(created) || !made) return nullptr;
    shader = made;
    device = on;
    return shader;
  }
};

SharedShader g_single_colour_shader;
SharedShader g_texture_material_shader;

uint32_t colour_byte(float value) {
  if (!(value > 0.0f)) return 0;  // NaN too
  if (value >= 1.0f) return 255;
  return static_cast<uint32_t>(value * 255.0f);
}

}  // namespace

uint32_t colour_to_d3dcolor(const float* rgba) {
  if (!rgba) return 0;
  return (colour_byte(rgba[3]) << 24) | (colour_byte(rgba[0]) << 16) | (colour_byte(rgba[1]) << 8) |
         colour_byte(rgba[2]);
}

// ---------------------------------------------------------------------------
// CSingleColour
// ---------------------------------------------------------------------------

CSingleColour::CSingleColour() = default;

CSingleColour::CSingleColour(float red, float green, float blue, float alpha)
    : m_colour{red, green, blue, alpha} {}

CSingleColour::CSingleColour(const float* rgba) { set_colour(rgba); }

void CSingleColour::set_colour(const float* rgba) {
  if (rgba) std::memcpy(m_colour, rgba, sizeof m_colour);
}

void CSingleColour::set_colour_swapped(const float* colour) {
  if (!colour) return;
  m_colour[0] = colour[2];
  m_colour[1] = colour[1];
  m_colour[2] = colour[0];
  m_colour[3] = colour[3];
}

IDirect3DPixelShader9* CSingleColour::get_pixel_shader() { return g_single_colour_shader.shader; }

void CSingleColour::release_shared_shader() { g_single_colour_shader.drop(); }

void CSingleColour::begin(CRenderContext* context) {
  if (!context) return;
  IDirect3DDevice9* device = context->get_device();
  if (context->device_state() != CRenderContext::kDeviceReady || !device) return;
  IDirect3DPixelShader9* shader = g_single_colour_shader.ensure(device, kPixelShaderSource);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  device->SetPixelShader(shader);
  device->SetPixelShaderConstantF(0, m_colour, 1);
}

// ---------------------------------------------------------------------------
// CSimpleTextureMaterial
// ---------------------------------------------------------------------------

CSimpleTextureMaterial::CSimpleTextureMaterial() = default;

CSimpleTextureMaterial::CSimpleTextureMaterial(bool filtered) { m_filtered.value() = filtered; }

// Static instances die at exit without Release: the shader goes here.
CSimpleTextureMaterial::~CSimpleTextureMaterial() { CSimpleTextureMaterial::release(); }

const DescriptorTable& CSimpleTextureMaterial::inputs() {
  static const DescriptorTable table(nullptr, {
                                                  value_port_entry("colour", "input colour", type_code::kColour),
                                                  port_entry("texture", "input texture", tessaline::ITexture::iid()),
                                                  value_port_entry("filtered", "filter image", type_code::kBool),
                                              });
  return table;
}

HRESULT CSimpleTextureMaterial::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, tessaline::ITexture::port_type_id())) {
    *out = static_cast<ITextureListener*>(&m_texture_listener);
    return S_OK;
  }
  return CMaterialBase::QueryInterface(riid, out);
}

InputLink* CSimpleTextureMaterial::get_input_storage(uint32_t input) {
  return input < kInputCount ? &m_links[input] : nullptr;
}

IUnknown* CSimpleTextureMaterial::get_input_value(uint32_t input) {
  if (input == kColour) return &m_colour;
  if (input == kFiltered) return &m_filtered;
  return nullptr;
}

void* CSimpleTextureMaterial::get_input_data(uint32_t input) {
  if (input == kTexture) return static_cast<ITextureListener*>(&m_texture_listener);
  return CMaterialBase::get_input_data(input);
}

uint32_t CSimpleTextureMaterial::set_texture(IUnknown* object) {
  InputLink& link = m_links[kTexture];
  auto clear = [&] {
    // The source keeps a record of this input: it would tell the material
    // of changes after the material is gone.
    if (link.source) link.source->disconnect_output(link.source_output, this);
    link = InputLink{nullptr, nullptr, 0};
  };
  if (!object) {
    clear();
    return 0;
  }
  void* answer = nullptr;
  if (object->QueryInterface(INode::iid(), &answer) == S_OK && answer) {
    auto* node = static_cast<INode*>(answer);
    void* texture = nullptr;
    if (link_accepted(node, 0, this, kTexture) &&
        node->QueryInterface(tessaline::ITexture::iid(), &texture) == S_OK && texture) {
      node->connect_output(0, this, kTexture);
      return 0;
    }
    clear();
    return 0;
  }
  void* texture = nullptr;
  clear();
  if (object->QueryInterface(tessaline::ITexture::iid(), &texture) == S_OK && texture) link.local = object;
  return 0;
}

Vector2* CSimpleTextureMaterial::get_texel_size(Vector2* out) {
  if (!out) return out;
  *out = Vector2{1.0f / 256.0f, 1.0f / 256.0f};
  tessaline::ITexture* texture = current_texture();
  void* image = nullptr;
  if (!texture || texture->QueryInterface(ITextureImage::iid(), &image) != S_OK || !image) return out;
  const ImageSize* size = static_cast<tessaline::ITexture*>(image)->source_size();
  if (size && size->width != 0 && size->height != 0)
    *out = Vector2{1.0f / static_cast<float>(size->width), 1.0f / static_cast<float>(size->height)};
  return out;
}

void CSimpleTextureMaterial::take_class_shader(IDirect3DDevice9* device) {
  if (!device) return;
  // A shader of another device is useless on this one.
  if (m_pixel_shader && g_texture_material_shader.device && g_texture_material_shader.device != device &&
      m_pixel_shader == g_texture_material_shader.shader)
    safe_release(m_pixel_shader);
  if (m_pixel_shader) return;
  IDirect3DPixelShader9* shader = g_texture_material_shader.ensure(device, get_pixel_shader_source(3));
  if (!shader) return;
  shader->AddRef();
  m_pixel_shader = shader;
}

void CSimpleTextureMaterial::prepare(CRenderContext* context) {
  if (context) take_class_shader(context->get_device());
}

void CSimpleTextureMaterial::release() {
  safe_release(m_pixel_shader);
  g_texture_material_shader.drop();
}

void CSimpleTextureMaterial::begin(CRenderContext* context) {
  if (!context) return;
  IDirect3DDevice9* device = context->get_device();
  if (context->device_state() != CRenderContext::kDeviceReady || !device) return;
  take_class_shader(device);
  // Without a texture stage 0 is emptied: whatever the previous draw left
  // there (the font atlas, a picture) must not show through.
  tessaline::ITexture* texture = current_texture();
  if (texture)
    texture->bind(0, 0, context);
  else
    device->SetTexture(0, nullptr);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // Filtered draws set nothing: bind leaves linear minification, and point
  // magnification with no mip filter are the device defaults.
  if (!m_filtered.get()) {
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  }
  // The holder stores blue, green, red, alpha; the conversion reads red
  // first.
  const StoredColour& c = m_colour.get();
  const float rgba[4] = {c.r, c.g, c.b, c.a};
  device->SetRenderState(D3DRS_TEXTUREFACTOR, colour_to_d3dcolor(rgba));
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  // Without a texture the stage selects the colour alone, as white texels
  // times the colour would give. Modulating by an empty stage is not that:
  // a stage whose first argument is a missing texture ends the cascade, and
  // the rectangle would draw in the bare vertex colour, opaque white,
  // whatever colour and alpha the material holds.
  const DWORD op = texture ? D3DTOP_MODULATE : D3DTOP_SELECTARG2;
  device->SetTextureStageState(0, D3DTSS_COLOROP, op);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, op);
  device->SetPixelShader(nullptr);
  device->SetVertexShader(nullptr);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  device->SetRenderState(D3DRS_ZENABLE, TRUE);
  device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
}

INode* create_simple_texture_material() { return create_node_of<CSimpleTextureMaterial>(); }
