/*
 * Implements CTransform's interface lookup, its one "matrix" output table, its binary record
 * reader and its factory.
 */
#include "scene/transform_node.h"

#include <cstring>

#include "mesh/producers/mesh_producer.h"  // read_record_words
#include "node/registry/registered_classes.h"

HRESULT CTransformBase::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (is_equal_guid(riid, IUnknown::iid()) || is_equal_guid(riid, INode::iid())) {
    *out = static_cast<INode*>(this);
  } else if (is_equal_guid(riid, IRenderable::iid())) {
    *out = static_cast<IRenderable*>(this);
  } else if (is_equal_guid(riid, ITransformable::iid())) {
    *out = static_cast<ITransformable*>(this);
  } else {
    *out = nullptr;
    // The out pointer is cleared first, so a failed query never leaves a value from before in it.
    return E_QUERY_NOINTERFACE;
  }
  return S_OK;
}

const DescriptorTable& CTransform::outputs() {
  static const DescriptorTable table(nullptr,
                                     {port_entry("matrix", "output matrix", make_interface_id(kMatrixPortType))});
  return table;
}

void CTransform::read_binary(FILE* file) {
  // Stops when the base node record could not be read, leaving position, orientation and scale as
  // they were.
  if (!node_read_binary_base(this, file)) return;
  uint32_t words[9];
  if (!read_record_words(file, words, 9, "a CTransform record")) return;
  float values[9];
  // Copying the words' bits into floats reinterprets them in place: values 0-2 are the position,
  // 3-5 the orientation and 6-8 the scale.
  std::memcpy(values, words, sizeof values);
  const Point3 position{values[0], values[1], values[2]};
  const Vector3 orientation{values[3], values[4], values[5]};
  const Vector3 scale{values[6], values[7], values[8]};
  set_position(&position);
  set_scale(&scale);
  set_orientation(&orientation);
}

INode* create_transform() { return create_node_of<CTransform>(); }
