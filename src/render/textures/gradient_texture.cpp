/*
 * Gives the two placeholder gradient nodes their shared behaviour: one static output table,
 * interface lookup, and a bind that leaves the stage without a texture. Both creators allocate
 * with nothrow new, so either may return null.
 */
#include "render/textures/gradient_texture.h"

#include <new>

#include "render/render_context.h"

const DescriptorTable& CGradientTextureBase::outputs() {
  static const DescriptorTable table(
      nullptr, {port_entry("texture", "output texture", tessaline::ITexture::port_type_id())});
  return table;
}

HRESULT CGradientTextureBase::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INode::iid())) {
    *out = static_cast<INode*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, tessaline::ITexture::iid())) {
    *out = static_cast<tessaline::ITexture*>(this);
    return S_OK;
  }
  if (is_equal_guid(riid, IDeviceResource::iid())) {
    *out = static_cast<IDeviceResource*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

LONG CGradientTextureBase::AddRef() { return CNodeBase::AddRef(); }

LONG CGradientTextureBase::Release() { return CNodeBase::Release(); }

void* CGradientTextureBase::get_output(uint32_t output) {
  (void)output;
  // Every output index hands out the same object, cast to tessaline::ITexture* rather than INode*.
  return static_cast<tessaline::ITexture*>(this);
}

void CGradientTextureBase::bind(uint8_t stage, uint32_t reserved, CRenderContext* context) {
  (void)reserved;
  IDirect3DDevice9* device = context ? context->get_device() : nullptr;
  if (!device) return;
  // A null texture leaves the stage unbound. The two states set next stay on the device until
  // another bind changes them.
  device->SetTexture(stage, nullptr);
  device->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, 0);
  device->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
}

INode* create_gradient_texture() { return new (std::nothrow) CGradientTexture(); }

INode* create_circular_gradient_texture() { return new (std::nothrow) CCircularGradientTexture(); }
