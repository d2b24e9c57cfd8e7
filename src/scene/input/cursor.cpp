/*
 * Implements the two scene markers: interface answering, record reading and bounds for CCursor,
 * and interface answering, the overlay switch, drawing and bounds for CRayObject. The cursor reads
 * the base part first and only then its three-word position record. The ray object's switch stores
 * its flag and tells the parent. render draws only while that flag is on, and get_bounds rebuilds
 * its box from the ray on every call. create_cursor builds a CCursor through create_node_of.
 */
#include "scene/input/cursor.h"

#include <algorithm>
#include <cstring>

#include "mesh/producers/mesh_producer.h"
#include "node/geometry/geometry.h"
#include "node/registry/registered_classes.h"
#include "render/d3d_helpers.h"
#include "render/render_context.h"

// ---------------------------------------------------------------------------
// CCursor
// ---------------------------------------------------------------------------

HRESULT CCursor::QueryInterface(REFIID riid, void** out) {
  // A null out pointer is refused before anything is written.
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INode::iid())) {
    *out = static_cast<INode*>(this);
  } else if (is_equal_guid(riid, IRenderable::iid())) {
    *out = static_cast<IRenderable*>(this);
  } else if (is_equal_guid(riid, ISceneMouseHandler::iid())) {
    // The default handler: its hit tests ask the cursor, which hits nothing.
    *out = mouse_handler();
  } else {
    *out = nullptr;
    // Unknown interfaces leave *out null as well as returning the error.
    return E_QUERY_NOINTERFACE;
  }
  return S_OK;
}

void CCursor::read_binary(FILE* file) {
  // A failed base read returns before the cursor record, so the position stays as it was.
  if (!node_read_binary_base(this, file)) return;
  uint32_t words[3];
  // A short read of the three words also returns without touching the position.
  if (!read_record_words(file, words, 3, "a cursor record")) return;
  Point3 position;
  // The words' bytes are copied as they stand, so they are taken as float bit patterns, not
  // converted from integers.
  std::memcpy(&position, words, sizeof position);
  set_position(&position);
}

const Box3* CCursor::get_bounds() {
  // One static box serves every cursor, so callers all get the same pointer.
  static const Box3 unit{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
  return &unit;
}

// ---------------------------------------------------------------------------
// CRayObject
// ---------------------------------------------------------------------------

HRESULT CRayObject::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INode::iid())) {
    *out = static_cast<INode*>(this);
  } else if (is_equal_guid(riid, IRenderable::iid())) {
    *out = static_cast<IRenderable*>(this);
  } else if (is_equal_guid(riid, IOverlaySwitch::iid())) {
    *out = static_cast<IOverlaySwitch*>(&m_overlay);
  } else {
    *out = nullptr;
    return E_QUERY_NOINTERFACE;
  }
  return S_OK;
}

void CRayObject::OverlaySwitch::set_overlay_enabled(bool enabled) {
  // An unchanged value returns early, so the parent hears nothing when nothing changed.
  if (enabled == m_owner->m_overlay_enabled) return;
  m_owner->m_overlay_enabled = enabled;
  // The parent gets the ray's bounds as get_bounds rebuilds them at this moment.
  notify_parent_of_change(m_owner, m_owner->get_bounds());
}

void CRayObject::render(CRenderContext* context) {
  // Nothing is drawn while the overlay is off or without a context.
  if (!m_overlay_enabled || !context) return;
  IDirect3DDevice9* device = context->get_device();
  set_debug_colour_states(device, ColourARGB{1.0f, 1.0f, 1.0f, 1.0f});
  // An identity world matrix draws the ray in the coordinates it holds.
  context->set_world(0, identity_matrix());
  draw_debug_ray(device, m_ray);
}

const Box3* CRayObject::get_bounds() {
  const Point3& a = m_ray.origin;
  // b is origin + direction, so the box spans one direction length: origin (1,2,3) and direction
  // (0,-4,0) give b (1,-2,3).
  const Point3 b{a.x + m_ray.direction.x, a.y + m_ray.direction.y, a.z + m_ray.direction.z};
  // Per-axis min and max keep min below max for negative components; the example gives the box
  // (1,-2,3) to (1,2,3).
  m_bounds = Box3{{std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)},
                  {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}};
  return &m_bounds;
}

INode* create_cursor() { return create_node_of<CCursor>(); }
