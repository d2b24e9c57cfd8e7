/*
 * Resets the packed light records and sends them to an effect: reset prepares the default records,
 * and upload_light_parameters sets the counts, record arrays, ambient colour and cube maps on the
 * effect.
 */
#include "render/light_set.h"

#include <algorithm>
#include <cstring>

void LightUpload::reset() {
  directional_count = 0;
  point_count = 0;
  // Zeroing must come before the alpha writes below, or it would clear them.
  std::memset(directional, 0, sizeof directional);
  std::memset(point, 0, sizeof point);
  // Colours start opaque black: a shader that reads a record past the count
  // sees no light, and the alpha the effects were written against.
  for (auto& record : directional) record[3] = record[7] = 1.0f;
  for (auto& record : point) record[3] = record[7] = 1.0f;
  std::fill(std::begin(ambient), std::end(ambient), 0.0f);
}

void upload_light_parameters(ID3DXEffect* effect, const LightUpload& upload, IDirect3DBaseTexture9* diffuse_cube,
                             IDirect3DBaseTexture9* specular_cube) {
  using namespace light_set;
  if (!effect) return;
  // Counts above the array size are capped, e.g. a point_count of 10 uploads as 8, so the effect
  // never reads past the records.
  const uint32_t directional = std::min(upload.directional_count, kMaxDirectionalLights);
  const uint32_t point = std::min(upload.point_count, kMaxPointLights);
  effect->SetInt(effect->GetParameterByName(nullptr, kDirectionalCountName), static_cast<INT>(directional));
  effect->SetInt(effect->GetParameterByName(nullptr, kPointCountName), static_cast<INT>(point));
  // The whole array is sent, unused records included, so the effect sees the default records that
  // reset left.
  effect->SetValue(effect->GetParameterByName(nullptr, kDirectionalLightsName), upload.directional,
                   kDirectionalLightBytes);
  effect->SetValue(effect->GetParameterByName(nullptr, kPointLightsName), upload.point, kPointLightBytes);
  effect->SetValue(effect->GetParameterByName(nullptr, kAmbientName), upload.ambient, sizeof upload.ambient);
  effect->SetTexture(effect->GetParameterByName(nullptr, kDiffuseCubeName), diffuse_cube);
  effect->SetTexture(effect->GetParameterByName(nullptr, kSpecularCubeName), specular_cube);
}
