// Two scene nodes that serve interactive modelling; neither draws anything.
//
//   CSnapGrid            the settings of a snapping grid: cell size, centre
//                        and whether snapping is on
//   CStretchManipulator  an axis-aligned box given by two corners, offered
//                        through two outputs and as its bounds
//
// Both are table nodes with the scene-object operations beside them
// (IRenderable as a mixin, answered by their query), so the scene can keep
// them in its render list and read their bounds for picking. The
// manipulator also answers ISceneMouseHandler; every hit test misses and
// every event does nothing.
//
// Binary records after the base node record, little-endian:
//   CSnapGrid            grid_centre (3 x f32), grid_size (3 x f32); "snap"
//                        is not stored and keeps its value across a read
//   CStretchManipulator  read only: u32 n, n boxes of 24 bytes that are
//                        dropped, then corner_a and corner_b (6 x f32). n is
//                        checked against the rest of the file before
//                        anything is skipped: a count the file cannot hold
//                        ends the records as a cut file does, and the
//                        corners keep their values.
//
// Index
//   - CSnapGrid
//   - CStretchManipulator
#pragma once

#include <cstdint>
#include <cstdio>

#include "node/geometry/math_types.h"
#include "node/scene_interfaces.h"
#include "node/table_node.h"
#include "node/values/value_objects.h"

// ---------------------------------------------------------------------------
// CSnapGrid
//
//   0 "grid_size"    "grid size"    Vector3  (1, 1, 1)
//   1 "grid_centre"  "grid centre"  Point3   (0, 0, 0)
//   2 "snap"         "snap"         bool     false
// ---------------------------------------------------------------------------
class CSnapGrid : public CTableNode, public IRenderable {
 public:
  HALVREN_CLASS_ID(class_id, 20)
  static constexpr uint32_t kInputCount = 3;

  // IUnknown and INode give the node, IRenderable its scene-object part;
  // the mouse handler is not given out.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CSnapGrid"; }

  static const DescriptorTable& inputs();
  const DescriptorTable* input_table() override { return &inputs(); }
  // The links and holders of inputs 0 to 2; null from 3 on, so a link to
  // input 3 stores nothing.
  InputLink* get_input_storage(uint32_t input) override {
    return input < kInputCount ? &m_links[input] : nullptr;
  }
  IUnknown* get_input_value(uint32_t input) override;

  void write_binary(FILE* file) override;
  void read_binary(FILE* file) override;

  // IRenderable: nothing to draw; the bounds are a point at the origin.
  void render(CRenderContext*) override {}
  const Box3* get_bounds() override;
  bool is_transparent() override { return true; }
  void parent_matrix_changed(const Matrix4*) override {}

  // Tells the parent of a change, with the bounds.
  void notify_changed();

  // A setting changed: nothing depends on the grid's settings yet.
  void on_setting_changed(uint32_t input) { (void)input; }

  TPropertyHolder<type_code::kVector3, CSnapGrid> m_grid_size{
      this, 0, &CSnapGrid::on_setting_changed, nullptr, StoredVector3{{1.0f, 1.0f, 1.0f}}};
  TPropertyHolder<type_code::kPoint3, CSnapGrid> m_grid_centre{
      this, 1, &CSnapGrid::on_setting_changed, nullptr, StoredPoint3{{0.0f, 0.0f, 0.0f}}};
  TPropertyHolder<type_code::kBool, CSnapGrid> m_snap{this, 2, &CSnapGrid::on_setting_changed, nullptr, false};

 private:
  InputLink m_links[kInputCount] = {{nullptr, nullptr, 0}, {nullptr, nullptr, 0}, {nullptr, nullptr, 0}};
};

// ---------------------------------------------------------------------------
// CStretchManipulator
//
//   output 0 "corner_a"  "box corner a"  INodeGroup::iid, delivers the node
//   output 1 "corner_b"  "box corner b"  INodeGroup::iid, delivers the node
// ---------------------------------------------------------------------------
class CStretchManipulator : public CTableNode, public IRenderable, public ISceneMouseHandler {
 public:
  HALVREN_CLASS_ID(class_id, 6)

  // IUnknown and INode give the node, IRenderable its scene-object part,
  // ISceneMouseHandler its mouse handler.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CStretchManipulator"; }

  static const DescriptorTable& outputs();
  const DescriptorTable* output_table() override { return &outputs(); }
  // The value holder of any input is the node itself; it keeps no input
  // storage (it has no inputs).
  IUnknown* get_input_value(uint32_t) override { return static_cast<INode*>(this); }

  // The binary form is read only: nothing is written.
  void write_binary(FILE*) override {}
  void read_binary(FILE* file) override;

  // IRenderable: nothing to draw; the bounds are the box.
  void render(CRenderContext*) override {}
  const Box3* get_bounds() override { return &m_box; }
  bool is_transparent() override { return true; }
  void parent_matrix_changed(const Matrix4*) override {}

  // Tells the parent of a change, with the box.
  void notify_changed();

  // ISceneMouseHandler: nothing is ever hit, no event does anything.
  bool hit_test(const Ray&, float*) override { return false; }
  bool hit_test(const Ray&) override { return false; }
  HRESULT on_button_down(SceneMouseEvent*) override { return 0; }
  HRESULT on_wheel(SceneMouseEvent*) override { return 0; }
  HRESULT on_button_up(SceneMouseEvent*) override { return 0; }
  HRESULT on_move(SceneMouseEvent*) override { return 0; }
  HRESULT on_drag(SceneMouseEvent*) override { return 0; }
  HRESULT on_enter(SceneMouseEvent*) override { return 0; }
  HRESULT on_leave(SceneMouseEvent*) override { return 0; }
  HRESULT on_click(SceneMouseEvent*) override { return 0; }
  HRESULT on_double_click(SceneMouseEvent*) override { return 0; }

  const Box3& box() const { return m_box; }

 private:
  // corner_a then corner_b: the minimum and the maximum.
  Box3 m_box{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
};
