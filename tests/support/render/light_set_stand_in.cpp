#include "support/render/light_set_stand_in.h"

#include <algorithm>
#include <cmath>

#include "node/geometry/geometry.h"
#include "render/render_context.h"

namespace {
void put_colour(float* at, const Colour4f& c, float intensity) {
  at[0] = c.r * intensity;
  at[1] = c.g * intensity;
  at[2] = c.b * intensity;
  at[3] = c.a * intensity;
}
void add_colour(float* sum, const Colour4f& c) {
  sum[0] += c.r, sum[1] += c.g, sum[2] += c.b, sum[3] += c.a;
}
}  // namespace

LightUpload StandInLightSet::pack(const Matrix4& m) const {
  using namespace light_set;
  LightUpload upload;
  // Lights beyond the limits are dropped without notice; the counts are clamped before any record
  // is filled.
  upload.directional_count = std::min<uint32_t>(static_cast<uint32_t>(directional.size()), kMaxDirectionalLights);
  upload.point_count = std::min<uint32_t>(static_cast<uint32_t>(point.size()), kMaxPointLights);
  for (uint32_t i = 0; i < upload.point_count; ++i) {
    const Point& light = point[i];
    // Point record layout: diffuse at 0..3, specular at 4..7, transformed position at 8..10, range
    // at 11, falloff terms at 12..14.
    float* record = upload.point[i];
    put_colour(record, light.diffuse, light.intensity);
    put_colour(record + 4, light.specular, light.intensity);
    Point3 position;
    vec3_transform_coord(position, light.position, m);
    record[8] = position.x, record[9] = position.y, record[10] = position.z;
    record[11] = light.range;
    record[12] = light.falloff0, record[13] = light.falloff1, record[14] = light.falloff2;
    // Each light that is used adds its ambient; lights past the limit add nothing.
    add_colour(upload.ambient, light.ambient);
  }
  for (uint32_t i = 0; i < upload.directional_count; ++i) {
    const Directional& light = directional[i];
    float* record = upload.directional[i];
    put_colour(record, light.diffuse, light.intensity);
    put_colour(record + 4, light.specular, light.intensity);
    Vector3 direction;
    vec3_transform_normal(direction, light.orientation, m);
    const float length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    const float scale = length > 0.0f ? 1.0f / length : 0.0f;
    // Negated so the record points towards the light; a zero-length direction yields (0,0,0)
    // instead of a division by zero. Orientation (0,0,2) with the identity matrix gives (0,0,-1).
    record[8] = -direction.x * scale, record[9] = -direction.y * scale, record[10] = -direction.z * scale;
    add_colour(upload.ambient, light.ambient);
  }
  return upload;
}

HRESULT StandInLightSet::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  // Only IUnknown is answered; any other id clears out and fails.
  if (is_equal_guid(riid, IUnknown::iid())) {
    *out = static_cast<ILightSet*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

void StandInLightSet::apply(CRenderContext* context, const Matrix4* to_object_space) {
  ++apply_calls;
  upload_lights(context, to_object_space, nullptr);
}

void StandInLightSet::upload_lights(CRenderContext*, const Matrix4* to_object_space, const Box3*) {
  // A null matrix means identity, and the matrix is recorded even when no effect is current.
  last_matrix = to_object_space ? *to_object_space : identity_matrix();
  last_effect = g_current_effect;
  // With no current effect, nothing is uploaded, though last_effect records the null.
  if (!g_current_effect) return;
  upload_light_parameters(g_current_effect, pack(last_matrix), nullptr, nullptr);
}

const GUID& TestLightSource::get_class_id() {
  static const GUID id = make_class_id(stand_in::kLightSource);
  return id;
}

const DescriptorTable& TestLightSource::outputs() {
  // Built once, on the first call: a table with a single output port named "lights".
  static const DescriptorTable table(nullptr, {port_entry("lights", "output lights", ILightSet::port_type_id())});
  return table;
}
