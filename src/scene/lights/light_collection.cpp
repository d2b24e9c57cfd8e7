/*
 * Keeps a scene's lights as group children and turns them into lit effects' parameters. add_child
 * files each node by its C++ type into the point list, the directional list or the single
 * environment-map slot, and holds one reference per child entry. remove_child undoes that filing
 * and releases the reference. upload_lights, also reached through apply, packs the filed lights
 * into records under the given object-space matrix and uploads them to the current effect,
 * together with the map's cube textures. The bounds are a box of ±1e12 on each axis.
 */
#include "scene/lights/light_collection.h"

#include <algorithm>

#include "node/attributes.h"
#include "node/geometry/geometry.h"
#include "render/render_context.h"
#include "scene/lights/environment_map.h"
#include "scene/lights/point_light.h"

// ---------------------------------------------------------------------------
// 1. Node and group
// ---------------------------------------------------------------------------

CLightCollection::~CLightCollection() {
  // One reference was taken per child-list entry, whatever list (if any)
  // the node was filed in.
  std::vector<INode*> children;
  // m_children is emptied and the filed lists cleared before any release, so no list still points
  // at a child while it is being released.
  children.swap(m_children);
  m_point_lights.clear();
  m_directional_lights.clear();
  m_environment_map = nullptr;
  for (INode* child : children) child->Release();
}

HRESULT CLightCollection::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INode::iid())) {
    *out = static_cast<INode*>(this);
  } else if (is_equal_guid(riid, IRenderable::iid())) {
    *out = static_cast<IRenderable*>(this);
  } else if (is_equal_guid(riid, INodeGroup::iid())) {
    *out = static_cast<INodeGroup*>(this);
  } else {
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  return S_OK;
}

const DescriptorTable& CLightCollection::outputs() {
  static const DescriptorTable table(nullptr, {port_entry("lights", "output lights", ILightSet::port_type_id())});
  return table;
}

void CLightCollection::request_triple_a(uint32_t a, uint32_t b, uint32_t c) { pass_request_triple_a(this, a, b, c); }
void CLightCollection::request_triple_b(uint32_t a, uint32_t b, uint32_t c) { pass_request_triple_b(this, a, b, c); }
void CLightCollection::register_node(INode* node) { pass_register_node(this, node); }
void CLightCollection::request_single(INode* node) { pass_request_single(this, node); }
void CLightCollection::forget_subtree_uids(INode* node) { pass_forget_subtree_uids(this, node); }

HRESULT CLightCollection::add_child(INode* node) {
  if (!node) return E_POINTER;
  // A node of none of the three types is still kept and referenced as a plain child.
  if (auto* point = dynamic_cast<CPointLight*>(node)) {
    m_point_lights.push_back(point);
  } else if (auto* directional = dynamic_cast<CDirectionalLight*>(node)) {
    m_directional_lights.push_back(directional);
  } else if (auto* map = dynamic_cast<CEnvironmentMap*>(node)) {
    // A later map replaces the filed one; the earlier one stays a child and keeps its reference.
    m_environment_map = map;
  }
  m_children.push_back(node);
  node->AddRef();
  register_node(node);
  return S_OK;
}

void CLightCollection::remove_child(INode* node) {
  auto child = std::find(m_children.begin(), m_children.end(), node);
  // A null node or one that is not a child is ignored.
  if (!node || child == m_children.end()) return;
  // erase_if drops every filing of the node, but only its first m_children entry goes, so a node
  // added twice stays a child and keeps one reference.
  std::erase_if(m_point_lights, [&](CPointLight* light) { return static_cast<INode*>(light) == node; });
  std::erase_if(m_directional_lights, [&](CDirectionalLight* light) { return static_cast<INode*>(light) == node; });
  if (m_environment_map && static_cast<INode*>(m_environment_map) == node) m_environment_map = nullptr;
  m_children.erase(child);
  forget_subtree_uids(node);
  request_single(node);
  // The reference is dropped last, so the node is still alive for the uid and request calls above.
  node->Release();
}

// ---------------------------------------------------------------------------
// 2. Drawing
// ---------------------------------------------------------------------------

void CLightCollection::render(CRenderContext* context) {
  // Only the two light lists draw; the environment map and unfiled children are not rendered here.
  for (CPointLight* light : m_point_lights) light->render(context);
  for (CDirectionalLight* light : m_directional_lights) light->render(context);
}

const Box3* CLightCollection::get_bounds() {
  static const Box3 everywhere{{-1e12f, -1e12f, -1e12f}, {1e12f, 1e12f, 1e12f}};
  return &everywhere;
}

// ---------------------------------------------------------------------------
// 3. The light set
// ---------------------------------------------------------------------------

namespace {
// Effects take colours red first; the stored order is blue first.
void put_colour(float* at, const ColourARGB& c, float intensity) {
  // The alpha is scaled too: a colour (0.5, 0.2, 0, 1) at intensity 2 becomes (1, 0.4, 0, 2).
  at[0] = c.r * intensity;
  at[1] = c.g * intensity;
  at[2] = c.b * intensity;
  at[3] = c.a * intensity;
}
void add_colour(float* sum, const ColourARGB& c) {
  // Ambient is summed without intensity, over lights of both kinds.
  sum[0] += c.r, sum[1] += c.g, sum[2] += c.b, sum[3] += c.a;
}
}  // namespace

LightUpload CLightCollection::pack(const Matrix4& m) {
  using namespace light_set;
  LightUpload upload;
  // Lights past each cap are neither packed nor added to the ambient sum.
  upload.directional_count =
      std::min<uint32_t>(static_cast<uint32_t>(m_directional_lights.size()), kMaxDirectionalLights);
  upload.point_count = std::min<uint32_t>(static_cast<uint32_t>(m_point_lights.size()), kMaxPointLights);
  for (uint32_t i = 0; i < upload.point_count; ++i) {
    LightPorts& ports = m_point_lights[i]->ports();
    // Record layout: 0 to 3 diffuse, 4 to 7 specular, 8 to 10 position, 11 range, 12 to 14 the
    // three falloff terms.
    float* record = upload.point[i];
    const float intensity = ports.intensity();
    put_colour(record, ports.colour_value(LightPorts::kDiffuse), intensity);
    put_colour(record + 4, ports.colour_value(LightPorts::kSpecular), intensity);
    Point3 position;
    // The world position goes through m with its translation, which puts it in object space.
    vec3_transform_coord(position, *m_point_lights[i]->get_world_position(), m);
    record[8] = position.x, record[9] = position.y, record[10] = position.z;
    record[11] = ports.float_value(LightPorts::kRange);
    record[12] = ports.float_value(LightPorts::kFalloff0);
    record[13] = ports.float_value(LightPorts::kFalloff1);
    record[14] = ports.float_value(LightPorts::kFalloff2);
    add_colour(upload.ambient, ports.colour_value(LightPorts::kAmbient));
  }
  for (uint32_t i = 0; i < upload.directional_count; ++i) {
    LightPorts& ports = m_directional_lights[i]->ports();
    float* record = upload.directional[i];
    const float intensity = ports.intensity();
    put_colour(record, ports.colour_value(LightPorts::kDiffuse), intensity);
    put_colour(record + 4, ports.colour_value(LightPorts::kSpecular), intensity);
    // The orientation is taken as the direction the light shines; effects
    // want the direction towards it.
    Vector3 direction;
    // The translation is ignored and the result normalized, since m may scale; under the identity,
    // orientation (0,-1,0) is stored as (0,1,0).
    vec3_transform_normal(direction, *m_directional_lights[i]->get_orientation(), m);
    vec3_normalize(direction);
    record[8] = -direction.x, record[9] = -direction.y, record[10] = -direction.z;
    add_colour(upload.ambient, ports.colour_value(LightPorts::kAmbient));
  }
  return upload;
}

void CLightCollection::apply(CRenderContext* context, const Matrix4* to_object_space) {
  // The unit box fills the third argument, which upload_lights does not read.
  static const Box3 unit{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
  upload_lights(context, to_object_space, &unit);
}

void CLightCollection::upload_lights(CRenderContext* context, const Matrix4* to_object_space, const Box3*) {
  // The layered material calls this outside any effect: nothing to set.
  ID3DXEffect* effect = g_current_effect;
  if (!effect) return;
  // The effect is stored before anything else is set.
  m_last_effect = effect;
  // Without a matrix the lights keep their world coordinates.
  const Matrix4 matrix = to_object_space ? *to_object_space : identity_matrix();
  IDirect3DBaseTexture9* diffuse = nullptr;
  IDirect3DBaseTexture9* specular = nullptr;
  // Without a map both textures stay null.
  if (m_environment_map) {
    diffuse = m_environment_map->get_map_texture(CEnvironmentMap::kDiffuse, context);
    specular = m_environment_map->get_map_texture(CEnvironmentMap::kSpecular, context);
  }
  // The lights are packed again on every upload, so list changes show at the next call.
  upload_light_parameters(effect, pack(matrix), diffuse, specular);
}
