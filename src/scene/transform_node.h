// CTransform: a node that turns a position, an Euler orientation and a
// scale into a transform other nodes read through its one output
// ("matrix", which delivers the node itself). A render instance linked to
// it draws with its world matrix and scale.
//
// It draws nothing and has no world matrix of its own: the world matrix is
// its local transform, whatever its parent. Scale is stored and reported,
// never part of a matrix (the consumers scale their meshes). A change tells
// the parent (when it listens for changes), not the consumers: they read
// the matrix again when they next draw.
//
// Binary record after the base node record: three Vector3 (position,
// orientation, scale; 36 bytes, little-endian), read whole before any is
// applied; a record cut short applies nothing and ends the records.
//
// Index
//   - CTransformBase: the matrix behaviour
//   - CTransform: the node class (key 2), create_transform
#pragma once

#include <cstdint>
#include <cstdio>

#include "scene/render_objects/render_object_base.h"

class CTransformBase : public CRenderObjectBase {
 public:
  // IUnknown, IRenderable, INode and ITransformable give the node.
  HRESULT QueryInterface(REFIID riid, void** out) override;

  // Stores the parent; the matrices do not depend on it.
  void set_parent(INode* parent) override { CTableNode::set_parent(parent); }
  void render(CRenderContext*) override {}
  const Box3* get_bounds() override { return &m_bounds; }
  bool is_transparent() override { return false; }
  void parent_matrix_changed(const Matrix4*) override {}
  Point3* get_world_position() override { return &m_position; }
  Matrix4* get_world_matrix() override { return &m_local_transform; }
  // Tells the parent, with the bounds, when it listens.
  void changed() override { notify_change_with_bounds(); }

 protected:
  // No world matrix to keep.
  void update_world() override {}

  Box3 m_bounds{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
};

class CTransform : public CTransformBase {
 public:
  static constexpr uint32_t kClassKey = 2;
  static constexpr const char* kClassName = "CTransform";
  // The type of the "matrix" output, and of the listeners that read it.
  static constexpr uint32_t kMatrixPortType = 812351;
  HALVREN_CLASS_ID(class_id, kClassKey)

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }
  static const DescriptorTable& outputs();
  const DescriptorTable* output_table() override { return &outputs(); }
  void* get_output(uint32_t) override { return static_cast<INode*>(this); }

  // Base record, then the three vectors (see the header comment).
  void read_binary(FILE* file) override;
};

INode* create_transform();
