/*
 * Keeps the nine light inputs' local value objects and answers, for each input, the value a light
 * should use. The constructor points each input link's local slot at its value object, and
 * inputs() describes the ports in enum order. float_value and colour_value both go through
 * linked_value, which prefers an accepted link's source value over the local one.
 */
#include "scene/lights/light_ports.h"

#include "node/ports.h"
#include "node/typed_links.h"

namespace {
// Arguments come blue, green, red, alpha, matching the stored element order, so colour(0, 0, 0, 1)
// is black with alpha 1.
StoredColour colour(float b, float g, float r, float a) {
  StoredColour c{};
  c.b = b, c.g = g, c.r = r, c.a = a;
  return c;
}

// The value interface of Code behind the linked source of link, when the
// link fits the port; null otherwise.
template <uint32_t Code>
TValueInterface<Code>* linked_value(INode* owner, uint32_t input, const InputLink& link) {
  // A missing source and a link the port does not accept both fall back to the local value.
  // Otherwise the output is asked for the value interface of Code, and that answer may itself be
  // null.
  if (!link.source || !link_accepted(link.source, link.source_output, owner, input)) return nullptr;
  auto* object = static_cast<IUnknown*>(link.source->get_output(link.source_output));
  return query_value_interface<Code>(object);
}
}  // namespace

LightPorts::LightPorts(INode* owner)
    : falloff0(owner, 0.0f),
      falloff1(owner, 1000.0f),
      falloff2(owner, 0.0f),
      range(owner, 100000.0f),
      intensity_value(owner, 1.0f),
      fall_off_type(owner, 1u),
      ambient(owner, colour(0, 0, 0, 1)),
      diffuse(owner, colour(1, 1, 1, 1)),
      specular(owner, colour(1, 1, 1, 1)),
      m_owner(owner) {
  // Each link's local slot names the value object of the same index, so an unlinked input still
  // resolves to its own stored value.
  for (uint32_t i = 0; i < kInputCount; ++i) m_links[i].local = value(i);
}

const DescriptorTable& LightPorts::inputs() {
  // Built once on the first call. The entry order must match the Input enum, because callers index
  // ports by it.
  static const DescriptorTable table(nullptr, {value_port_entry("falloff0", "Falloff 0", type_code::kFloat),
                                               value_port_entry("falloff1", "Falloff 1", type_code::kFloat),
                                               value_port_entry("falloff2", "Falloff 2", type_code::kFloat),
                                               value_port_entry("falloff_range", "Range", type_code::kFloat),
                                               value_port_entry("intensity", "Intensity", type_code::kFloat),
                                               value_port_entry("fall_off_type", "Fall off type", type_code::kFallOff),
                                               value_port_entry("ambient", "Ambient", type_code::kColour),
                                               value_port_entry("diffuse", "Diffuse", type_code::kColour),
                                               value_port_entry("specular", "Specular", type_code::kColour)});
  return table;
}

IUnknown* LightPorts::value(uint32_t input) {
  switch (input) {
    case kFalloff0: return &falloff0;
    case kFalloff1: return &falloff1;
    case kFalloff2: return &falloff2;
    case kRange: return &range;
    case kIntensity: return &intensity_value;
    case kFallOffType: return &fall_off_type;
    case kAmbient: return &ambient;
    case kDiffuse: return &diffuse;
    case kSpecular: return &specular;
    default: return nullptr;
  }
}

float LightPorts::float_value(uint32_t input) {
  // Only inputs 0 to 4 are floats, so fall_off_type and the colours read as 0 here.
  if (input > kIntensity) return 0.0f;
  if (auto* linked = linked_value<type_code::kFloat>(m_owner, input, m_links[input]))
    return *linked->value_address();
  return *static_cast<TValueObject<type_code::kFloat>*>(value(input))->value_address();
}

ColourARGB LightPorts::colour_value(uint32_t input) {
  // Outside inputs 6 to 8 the result is a fixed fallback colour, not an error.
  if (input < kAmbient || input > kSpecular) return ColourARGB{0, 0, 0, 1};
  if (auto* linked = linked_value<type_code::kColour>(m_owner, input, m_links[input]))
    return *linked->value_address();
  return static_cast<TValueObject<type_code::kColour>*>(value(input))->get();
}

StoredColour light_record_colour(const StoredColour& current, const float rgb_stored[3]) {
  // Copying current first is what keeps alpha, since only elements 0, 1 and 2 are overwritten.
  StoredColour out = current;
  out.b = rgb_stored[0], out.g = rgb_stored[1], out.r = rgb_stored[2];
  return out;
}
