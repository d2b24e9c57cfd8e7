/*
 * Implements RecordingMaterial: each drawing call is logged to calls and then passed on to
 * CMaterialBase. When flat is set, begin also overrides the device state to draw untextured in a
 * single colour.
 */
#include "support/render/recording_material.h"

#include <new>

#include "render/render_context.h"

RecordingMaterial* RecordingMaterial::make() {
  auto* material = new RecordingMaterial;
  // The caller owns this reference and releases it.
  material->AddRef();
  return material;
}

void RecordingMaterial::begin(CRenderContext* context) {
  calls.push_back("begin");
  // The base begin runs first, so the flat state below overrides whatever it set.
  CMaterialBase::begin(context);
  if (!flat || !context) return;
  IDirect3DDevice9* device = context->get_device();
  device->SetPixelShader(nullptr);
  device->SetTexture(0, nullptr);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, cull_mode);
  device->SetRenderState(D3DRS_ZENABLE, z_enable);
  // The colour goes in as the texture factor, and stage 0 selects that factor for both colour and
  // alpha, so every pixel drawn gets exactly this value.
  device->SetRenderState(D3DRS_TEXTUREFACTOR, colour);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
}

HRESULT RecordingMaterial::draw_indexed_primitive(CRenderContext* context, D3DPRIMITIVETYPE type,
                                                  INT base_vertex_index, UINT min_vertex_index, UINT vertex_count,
                                                  UINT start_index, UINT primitive_count) {
  // Logged with the arguments as received, before the base draws.
  calls.push_back("draw_indexed " + std::to_string(base_vertex_index) + " " + std::to_string(min_vertex_index) +
                  " " + std::to_string(vertex_count) + " " + std::to_string(start_index) + " " +
                  std::to_string(primitive_count));
  return CMaterialBase::draw_indexed_primitive(context, type, base_vertex_index, min_vertex_index, vertex_count,
                                               start_index, primitive_count);
}

// end only logs; the base end is not called.
void RecordingMaterial::end() { calls.push_back("end"); }
