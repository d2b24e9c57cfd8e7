#include "mesh/tools/modelling_aids.h"

#include <cstring>
#include <limits>
#include <string>

#include "mesh/producers/mesh_producer.h"
#include "node/document/binary_scene.h"
#include "node/node.h"

namespace {

// Six little-endian words from three-float groups and back.
void put_floats(uint32_t* words, const float* values, uint32_t n) { std::memcpy(words, values, n * 4); }
void get_floats(float* values, const uint32_t* words, uint32_t n) { std::memcpy(values, words, n * 4); }

HRESULT answer(void** out, void* part) {
  *out = part;
  return S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// CSnapGrid
// ---------------------------------------------------------------------------

HRESULT CSnapGrid::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (query_node_interface(this, riid, out) == S_OK) return S_OK;
  if (is_equal_guid(riid, IRenderable::iid())) return answer(out, static_cast<IRenderable*>(this));
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

const DescriptorTable& CSnapGrid::inputs() {
  static const DescriptorTable table(nullptr, {value_port_entry("grid_size", "grid size", type_code::kVector3),
                                               value_port_entry("grid_centre", "grid centre", type_code::kPoint3),
                                               value_port_entry("snap", "snap", type_code::kBool)});
  return table;
}

IUnknown* CSnapGrid::get_input_value(uint32_t input) {
  switch (input) {
    case 0: return &m_grid_size;
    case 1: return &m_grid_centre;
    case 2: return &m_snap;
    default: return nullptr;
  }
}

void CSnapGrid::write_binary(FILE* file) {
  node_write_binary_base(this, file);
  uint32_t words[6];
  const Point3& centre = m_grid_centre.get();
  const Vector3& size = m_grid_size.get();
  const float values[6] = {centre.x, centre.y, centre.z, size.x, size.y, size.z};
  put_floats(words, values, 6);
  write_record_words(file, words, 6);
}

void CSnapGrid::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  uint32_t words[6];
  if (!read_record_words(file, words, 6, "a snap grid record")) return;
  float values[6];
  get_floats(values, words, 6);
  // Stored as read, without the holders' change hooks: a node being read
  // has nobody to tell yet.
  Point3& centre = m_grid_centre.value();
  Vector3& size = m_grid_size.value();
  centre.x = values[0], centre.y = values[1], centre.z = values[2];
  size.x = values[3], size.y = values[4], size.z = values[5];
}

const Box3* CSnapGrid::get_bounds() {
  // The grid has no extent: a point at the origin, each coordinate the
  // negated smallest normal float, as the scene has always been given.
  static const Box3 bounds = [] {
    const float c = -std::numeric_limits<float>::min();
    return Box3{{c, c, c}, {c, c, c}};
  }();
  return &bounds;
}

void CSnapGrid::notify_changed() { notify_parent_of_change(this, get_bounds()); }

// ---------------------------------------------------------------------------
// CStretchManipulator
// ---------------------------------------------------------------------------

HRESULT CStretchManipulator::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (query_node_interface(this, riid, out) == S_OK) return S_OK;
  if (is_equal_guid(riid, IRenderable::iid())) return answer(out, static_cast<IRenderable*>(this));
  if (is_equal_guid(riid, ISceneMouseHandler::iid())) return answer(out, static_cast<ISceneMouseHandler*>(this));
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

const DescriptorTable& CStretchManipulator::outputs() {
  static const DescriptorTable table(nullptr, {port_entry("corner_a", "box corner a", INodeGroup::iid()),
                                               port_entry("corner_b", "box corner b", INodeGroup::iid())});
  return table;
}

void CStretchManipulator::read_binary(FILE* file) {
  if (!node_read_binary_base(this, file)) return;
  uint32_t count = 0;
  if (!read_record_words(file, &count, 1, "a stretch manipulator record")) return;
  // The dropped boxes and the corners, in 64 bits: a count from a file
  // must neither wrap nor send the reader past the end.
  const uint64_t skipped = uint64_t{count} * 24;
  const uint64_t needed = skipped + 24;
  const uint64_t left = binary_bytes_left(file);
  if (left < needed) {
    std::string reason = "stretch manipulator #" + std::to_string(get_uid()) + " announces " +
                         std::to_string(count) + " boxes, more than the rest of the file can hold (" +
                         std::to_string(needed) + " bytes needed, " + std::to_string(left) + " left)";
    binary_end_records(file, reason.c_str());
    return;
  }
  // Read and dropped in blocks: a file that could not tell its size ends
  // the skip at its end instead of seeking past it.
  unsigned char block[4096];
  uint64_t remaining = skipped;
  while (remaining > 0) {
    size_t chunk = remaining < sizeof block ? static_cast<size_t>(remaining) : sizeof block;
    if (std::fread(block, 1, chunk, file) < chunk) {
      binary_end_records(file, "the file ends inside the boxes of a stretch manipulator record");
      return;
    }
    remaining -= chunk;
  }
  uint32_t words[6];
  if (!read_record_words(file, words, 6, "a stretch manipulator record")) return;
  float values[6];
  get_floats(values, words, 6);
  m_box = Box3{{values[0], values[1], values[2]}, {values[3], values[4], values[5]}};
}

void CStretchManipulator::notify_changed() { notify_parent_of_change(this, get_bounds()); }
