// ILightSet: the object through which a scene's lights reach the effects of
// the lit materials.
//
// A light collection (the scene's) delivers one from its "lights" output,
// typed kLightSetPortType, and the scene makes it the render context's
// current light set while it draws its render list. An effect-based
// material, once it has chosen its technique and before the effect's
// Begin, takes the set linked to its "lights" input, else the context's
// current one, and calls apply with the context and the inverse of world
// matrix 0; its end calls finish on the linked set only.
//
// Contract of apply (every implementation keeps it):
//   - it sets, on g_current_effect and in this order: the int
//     "g_directional_light_count", the int "g_point_light_count", the value
//     "g_directional_lights" (kDirectionalLightBytes), the value
//     "g_point_lights" (kPointLightBytes), the value "g_ambient_colour"
//     (16 bytes, r g b a), the textures "g_diffuse_cube_environment_map"
//     and "g_specular_cube_environment_map";
//   - positions and directions arrive in the space of the matrix it is
//     handed (the drawn object's own space);
//   - the record arrays are packed tightly at the sizes below, at most
//     kMaxDirectionalLights and kMaxPointLights records; records beyond
//     the counts are zero except their diffuse and specular colours, which
//     stay (0, 0, 0, 1);
//   - with no current effect it does nothing (the layered material calls
//     it outside any effect).
// LightUpload and upload_light_parameters below do the packing and the
// uploads, so implementations only fill the records.
//
// Index
//   - sizes and parameter names
//   - ILightSet, ILightReceiver
//   - LightUpload, upload_light_parameters
#pragma once

#include <cstddef>
#include <cstdint>

#include "node/guid.h"
#include "node/geometry/math_types.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3dx/d3dx_effect.h"

class CRenderContext;

// ---------------------------------------------------------------------------
// Sizes and names
// ---------------------------------------------------------------------------
namespace light_set {
// Directional record: diffuse rgba, specular rgba, direction towards the
// light.
constexpr uint32_t kDirectionalLightFloats = 11;
// Point record: diffuse rgba, specular rgba, position, range, falloff0,
// falloff1, falloff2.
constexpr uint32_t kPointLightFloats = 15;
constexpr uint32_t kMaxDirectionalLights = 4;
constexpr uint32_t kMaxPointLights = 8;
constexpr uint32_t kDirectionalLightBytes = kMaxDirectionalLights * kDirectionalLightFloats * 4;  // 176
constexpr uint32_t kPointLightBytes = kMaxPointLights * kPointLightFloats * 4;                    // 480
static_assert(kDirectionalLightBytes == 176 && kPointLightBytes == 480);

// The port type of light-set outputs and of the lit materials' "lights"
// inputs; registered as an interface type by the rendering core.
constexpr uint32_t kLightSetPortType = interface_key::ILightReceiver;  // 734525

constexpr const char* kDirectionalCountName = "g_directional_light_count";
constexpr const char* kPointCountName = "g_point_light_count";
constexpr const char* kDirectionalLightsName = "g_directional_lights";
constexpr const char* kPointLightsName = "g_point_lights";
constexpr const char* kAmbientName = "g_ambient_colour";
constexpr const char* kDiffuseCubeName = "g_diffuse_cube_environment_map";
constexpr const char* kSpecularCubeName = "g_specular_cube_environment_map";
}  // namespace light_set

// ---------------------------------------------------------------------------
// ILightSet
// ---------------------------------------------------------------------------
class ILightSet : public IUnknown {
 public:
  // The type of the outputs that deliver a light set.
  HALVREN_INTERFACE_ID(port_type_id, light_set::kLightSetPortType)

  // Two operations that answer 0 in every light set.
  virtual uint32_t reserved_a(uintptr_t unused) = 0;
  virtual uint32_t reserved_b(uintptr_t unused) = 0;
  // Uploads the lights into g_current_effect in the space of
  // to_object_space (the inverse of world matrix 0); see the contract above.
  virtual void apply(CRenderContext* context, const Matrix4* to_object_space) = 0;
  // The same; the box is not used.
  virtual void upload_lights(CRenderContext* context, const Matrix4* to_object_space, const Box3* box) = 0;
  // Called by a material's end when its "lights" input delivered the set;
  // does nothing in the light collection.
  virtual void finish() = 0;
  // Three operations that write (1, 1, 1, 1) into four floats.
  virtual void reserved_colour_a(float* out) = 0;
  virtual void reserved_colour_b(float* out) = 0;
  virtual void reserved_colour_c(float* out) = 0;

 protected:
  ~ILightSet() = default;
};

// What the lit materials answer for ILightReceiver and give as the data of
// their "lights" input. Its one operation does nothing.
class ILightReceiver : public IUnknown {
 public:
  HALVREN_INTERFACE_ID(iid, interface_key::ILightReceiver)

  virtual void light_receiver_reserved() = 0;

 protected:
  ~ILightReceiver() = default;
};

// ---------------------------------------------------------------------------
// Packing and uploading
// ---------------------------------------------------------------------------

// The arrays of one upload, laid out as the effects declare them. A new
// record set (and reset) has every record zero with diffuse and specular
// (0, 0, 0, 1).
struct LightUpload {
  uint32_t directional_count = 0;
  uint32_t point_count = 0;
  float directional[light_set::kMaxDirectionalLights][light_set::kDirectionalLightFloats];
  float point[light_set::kMaxPointLights][light_set::kPointLightFloats];
  float ambient[4] = {0, 0, 0, 0};  // r, g, b, a

  LightUpload() { reset(); }
  void reset();
};

// Sets the seven parameters of the contract on effect, in its order
// (counts as ints; the counts are capped at the maxima). Nothing when
// effect is null.
void upload_light_parameters(ID3DXEffect* effect, const LightUpload& upload, IDirect3DBaseTexture9* diffuse_cube,
                             IDirect3DBaseTexture9* specular_cube);
