/*
 * Builds the fog node's five inputs, answers its interface queries and, when rendered, writes the
 * stored values into the device's fog render states. The colour input carries a change callback
 * that repacks it into m_packed_colour, so render sends a ready word instead of packing every
 * frame. The constructor points each input link's local slot at the value object for that index,
 * the same mapping get_input_value answers.
 */
#include "scene/global_fog.h"

#include <cmath>
#include <cstring>

#include "node/registry/registered_classes.h"
#include "render/render_context.h"

namespace {
StoredColour opaque_white() {
  StoredColour colour{};
  colour.b = colour.g = colour.r = colour.a = 1.0f;
  return colour;
}
// SetRenderState takes a DWORD, so fog start, end and density go over as the float's bit pattern;
// memcpy copies the four bytes without a pointer cast.
DWORD float_bits(float value) {
  DWORD bits;
  std::memcpy(&bits, &value, 4);
  return bits;
}
}  // namespace

CGlobalFog::CGlobalFog()
    : m_colour(this, kColour, &CGlobalFog::colour_changed, nullptr, opaque_white()),
      m_packed_colour(pack_colour(m_colour.get())) {
  for (uint32_t i = 0; i < kInputCount; ++i) m_links[i].local = get_input_value(i);
}

HRESULT CGlobalFog::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INode::iid())) {
    *out = static_cast<INode*>(this);
  } else if (is_equal_guid(riid, IRenderable::iid())) {
    *out = static_cast<IRenderable*>(this);
  } else if (is_equal_guid(riid, ITransformable::iid())) {
    *out = static_cast<ITransformable*>(this);
  } else if (is_equal_guid(riid, IOverlaySwitch::iid())) {
    *out = static_cast<IOverlaySwitch*>(&m_overlay);
  } else {
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  return S_OK;
}

const DescriptorTable& CGlobalFog::inputs() {
  static const DescriptorTable table(nullptr, {value_port_entry("start", "Start distance", type_code::kFloat),
                                               value_port_entry("end", "End distance", type_code::kFloat),
                                               value_port_entry("density", "Density", type_code::kFloat),
                                               value_port_entry("colour", "Colour", type_code::kColour),
                                               value_port_entry("mode", "Mode", type_code::kUInt)});
  return table;
}

IUnknown* CGlobalFog::get_input_value(uint32_t input) {
  switch (input) {
    case kStart: return &m_start;
    case kEnd: return &m_end;
    case kDensity: return &m_density;
    case kColour: return &m_colour;
    case kMode: return &m_mode;
    default: return nullptr;
  }
}

uint32_t CGlobalFog::pack_colour(const ColourARGB& colour) {
  const float elements[4] = {colour.b, colour.g, colour.r, colour.a};
  uint32_t packed = 0;
  for (int i = 0; i < 4; ++i) {
    float e = elements[i];
    // Worked example: 0.5 gives 127.5, truncated to 127; -0.2 and NaN both fail the test and
    // become 0.
    if (!(e > 0.0f)) e = 0.0f;  // NaN too
    if (e > 1.0f) e = 1.0f;
    // Element i lands at bits 8*i: blue in the lowest byte, alpha in the highest, so opaque white
    // packs to all bits set.
    packed |= static_cast<uint32_t>(e * 255.0f) << (8 * i);
  }
  return packed;
}

void CGlobalFog::render(CRenderContext* context) {
  if (!context) return;
  IDirect3DDevice9* device = context->get_device();
  if (!device) return;
  // Nothing here turns fog off again.
  device->SetRenderState(D3DRS_FOGENABLE, 1);
  device->SetRenderState(D3DRS_FOGCOLOR, m_packed_colour);
  device->SetRenderState(D3DRS_FOGSTART, float_bits(m_start.get()));
  device->SetRenderState(D3DRS_FOGEND, float_bits(m_end.get()));
  device->SetRenderState(D3DRS_FOGDENSITY, float_bits(m_density.get()));
  device->SetRenderState(D3DRS_FOGTABLEMODE, m_mode.get());
}

const Box3* CGlobalFog::get_bounds() {
  static const Box3 everywhere{{-1e12f, -1e12f, -1e12f}, {1e12f, 1e12f, 1e12f}};
  return &everywhere;
}

INode* create_global_fog() { return create_node_of<CGlobalFog>(); }
