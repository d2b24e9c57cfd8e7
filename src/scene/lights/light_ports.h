// The nine input ports both light classes share, and what the light
// collection reads of a light.
//
//   0 "falloff0"      float        0
//   1 "falloff1"      float        1000
//   2 "falloff2"      float        0
//   3 "falloff_range" float        100000
//   4 "intensity"     float        1
//   5 "fall_off_type" fall-off     1 (stored, never read)
//   6 "ambient"       ColourARGB   black, alpha 1
//   7 "diffuse"       ColourARGB   white, alpha 1
//   8 "specular"      ColourARGB   white, alpha 1
//
// Each input has a value object in the light (which stores only a
// different value). An input yields its linked source's value when the
// source's output fits the port and answers the value interface of its
// type, else the local value.
#pragma once

#include <cstdint>

#include "node/attributes.h"
#include "node/values/value_objects.h"

class LightPorts {
 public:
  enum Input : uint32_t {
    kFalloff0 = 0,
    kFalloff1,
    kFalloff2,
    kRange,
    kIntensity,
    kFallOffType,
    kAmbient,
    kDiffuse,
    kSpecular,
    kInputCount
  };

  explicit LightPorts(INode* owner);
  LightPorts(const LightPorts&) = delete;
  LightPorts& operator=(const LightPorts&) = delete;

  static const DescriptorTable& inputs();

  InputLink* storage(uint32_t input) { return input < kInputCount ? &m_links[input] : nullptr; }
  IUnknown* value(uint32_t input);

  // The values the inputs yield (see the header comment).
  float float_value(uint32_t input);
  ColourARGB colour_value(uint32_t input);
  float intensity() { return float_value(kIntensity); }

  TValueObject<type_code::kFloat> falloff0;
  TValueObject<type_code::kFloat> falloff1;
  TValueObject<type_code::kFloat> falloff2;
  TValueObject<type_code::kFloat> range;
  TValueObject<type_code::kFloat> intensity_value;
  TValueObject<type_code::kFallOff> fall_off_type;
  TValueObject<type_code::kColour> ambient;
  TValueObject<type_code::kColour> diffuse;
  TValueObject<type_code::kColour> specular;

 private:
  INode* m_owner;
  InputLink m_links[kInputCount];
};

// The payload colour of a light record: three floats into stored elements
// 0, 1, 2 (blue, green, red); alpha keeps its value.
StoredColour light_record_colour(const StoredColour& current, const float rgb_stored[3]);
