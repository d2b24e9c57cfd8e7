// Node classes for the scene-document fuzz targets: the three classes a
// document's default view needs (under their real keys and names), a group
// that reads nested binary records, and a leaf with linkable and value
// ports of several types and an attribute table.
//
//   CScene      256       group, output "scene" (unless the target uses the
//                         real scene)
//   CCamera     13        output "camera"; ICamera (unless the target uses
//                         the real camera)
//   C3DView     8974323   inputs "scene", "camera", "background_colour"; IView
//   CFuzzGroup  5         group (also the key of a width-1 code field)
//   CFuzzLeaf   880017    inputs "mesh" and "source" (linkable), "size",
//                         "label", "tint", "shape", "frame"; outputs "first"
//                         and "second"; attributes "count", "offset",
//                         "weights", "outline"
#pragma once

#include <vector>

#include "node/document/binary_scene.h"
#include "node/registry/class_registry.h"
#include "node/node_group.h"
#include "node/registry/registered_classes.h"
#include "node/scene_interfaces.h"
#include "node/table_node.h"
#include "node/values/value_objects.h"
#include "support/scene/fixed_camera.h"

namespace scene_fuzz {

constexpr uint32_t kLinkPort = 880001;
// Off every real key (it once held 17, where the mesh render instance now
// registers: the registry keeps the first class under a key).
constexpr uint32_t kLeafKey = 880017;
constexpr uint32_t kLinkInterface = 880002;

inline const GUID& link_port_type() {
  static const GUID id = make_interface_id(kLinkPort);
  return id;
}
inline const GUID& link_interface() {
  static const GUID id = make_interface_id(kLinkInterface);
  return id;
}

class Group : public CNodeGroupBase {
 public:
  void read_binary(FILE* file) override {
    node_read_binary_base(this, file);
    read_binary_children(this, file);
  }
  static const DescriptorTable& outputs() {
    static const DescriptorTable table(nullptr, {port_entry("scene", "scene", link_port_type())});
    return table;
  }
  const DescriptorTable* output_table() override { return &outputs(); }
};

class Scene : public Group {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(256);
    return id;
  }
  const char* get_class_name() override { return "CScene"; }
};

class FuzzGroup : public Group {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(5);
    return id;
  }
  const char* get_class_name() override { return "CFuzzGroup"; }
};

// ICamera: nothing here reads the camera; a fixed one does.
class Camera : public CTableNode, public FixedCamera {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (out && is_equal_guid(riid, ICamera::iid())) {
      *out = static_cast<ICamera*>(this);
      return S_OK;
    }
    return query_node_interface(this, riid, out);
  }
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(13);
    return id;
  }
  const char* get_class_name() override { return "CCamera"; }
  static const DescriptorTable& outputs() {
    static const DescriptorTable table(nullptr, {port_entry("camera", "camera", link_port_type())});
    return table;
  }
  const DescriptorTable* output_table() override { return &outputs(); }
};

class View : public CTableNode, public IView {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (out && is_equal_guid(riid, IView::iid())) {
      *out = static_cast<IView*>(this);
      return S_OK;
    }
    return query_node_interface(this, riid, out);
  }
  LONG AddRef() override { return CNodeBase::AddRef(); }
  LONG Release() override { return CNodeBase::Release(); }
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(8974323);
    return id;
  }
  const char* get_class_name() override { return "C3DView"; }
  // The view operations: a stand-in that only the document looks for.
  void draw(CRenderContext*) override {}
  const IntRect& get_bounds() override { return m_view_bounds; }
  uint8_t get_state() override { return 0; }
  bool get_state_extra() override { return false; }
  bool contains_point(const Point2i&) override { return false; }
  void set_bounds(const IntRect& rect, bool) override { m_view_bounds = rect; }
  void detach_parent() override {}
  IViewContainer* get_parent_container() override { return nullptr; }
  void set_focused() override {}
  void clear_focused() override {}
  void invalidate(uint32_t = 0) override {}
  INode* get_style() override { return nullptr; }
  void end_redraw(CRenderContext*) override {}
  void request_redraw_region(const RectRegion&, bool, uint32_t) override {}
  void request_redraw(const IntRect&, bool, uint32_t) override {}
  const char* get_attribute_display_name(uint32_t) override { return nullptr; }
  uint32_t get_attribute_size(uint32_t) override { return 0; }
  IntRect m_view_bounds{0, 0, 100, 100};
  static const DescriptorTable& inputs() {
    static const DescriptorTable table(
        nullptr,
        {port_entry("scene", "scene", link_interface()), port_entry("camera", "camera", link_interface()),
         value_port_entry("background_colour", "background", type_code::kColour)});
    return table;
  }
  const DescriptorTable* input_table() override { return &inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input < 3 ? &m_links[input] : nullptr; }
  IUnknown* get_input_value(uint32_t input) override { return input == 2 ? &m_background : nullptr; }

 private:
  InputLink m_links[3];
  TValueObject<type_code::kColour> m_background{this};
};

class Leaf : public CTableNode {
 public:
  const GUID& get_class_id() override {
    static const GUID id = make_class_id(kLeafKey);
    return id;
  }
  const char* get_class_name() override { return "CFuzzLeaf"; }
  static const DescriptorTable& inputs() {
    static const DescriptorTable table(
        nullptr,
        {port_entry("mesh", "mesh", link_interface()), port_entry("source", "source", link_interface()),
         value_port_entry("size", "size", type_code::kFloat),
         value_port_entry("label", "label", type_code::kString),
         value_port_entry("tint", "tint", type_code::kColour),
         value_port_entry("shape", "shape", type_code::kPolygon3),
         value_port_entry("frame", "frame", type_code::kRectFrustum)});
    return table;
  }
  static const DescriptorTable& outputs() {
    static const DescriptorTable table(nullptr, {port_entry("first", "first", link_port_type()),
                                                 port_entry("second", "second", link_port_type())});
    return table;
  }
  static const DescriptorTable& attributes() {
    static const DescriptorTable table(
        nullptr, {HALVREN_ATTRIBUTE(Leaf, m_count, "count", "count", type_code::kInt),
                  HALVREN_ATTRIBUTE(Leaf, m_offset, "offset", "offset", type_code::kVector3),
                  HALVREN_ATTRIBUTE(Leaf, m_weights, "weights", "weights", type_code::kFloatArray),
                  HALVREN_ATTRIBUTE(Leaf, m_outline, "outline", "outline", type_code::kPolygon3)});
    return table;
  }
  const DescriptorTable* input_table() override { return &inputs(); }
  const DescriptorTable* output_table() override { return &outputs(); }
  const DescriptorTable* attribute_table() override { return &attributes(); }
  InputLink* get_input_storage(uint32_t input) override { return input < 7 ? &m_links[input] : nullptr; }
  IUnknown* get_input_value(uint32_t input) override {
    switch (input) {
      case 2:
        return &m_size;
      case 3:
        return &m_label;
      case 4:
        return &m_tint;
      case 5:
        return &m_shape;
      case 6:
        return &m_frame;
      default:
        return nullptr;
    }
  }

  int32_t m_count = 0;
  StoredVector3 m_offset{};
  FloatArray m_weights;
  Polygon3 m_outline;

 private:
  InputLink m_links[7];
  TValueObject<type_code::kFloat> m_size{this, 1.0f};
  TValueObject<type_code::kString> m_label{this};
  TValueObject<type_code::kColour> m_tint{this};
  TValueObject<type_code::kPolygon3> m_shape{this};
  TValueObject<type_code::kRectFrustum> m_frame{this};
};

// Registers the classes and the interface type {kLinkPort, kLinkInterface}
// once per process. A target that links the scene library passes false for
// both and slots the real CCamera's and CScene's creators instead: the
// registry keeps the first class registered under a key, so a stand-in
// would hide the real one.
inline void register_classes(bool stand_in_camera = true, bool stand_in_scene = true) {
  static const bool done = [stand_in_camera, stand_in_scene] {
    if (stand_in_camera) g_class_registry.register_class({13, "CCamera", "Camera", &create_node_of<Camera>, 40});
    if (stand_in_scene) g_class_registry.register_class({256, "CScene", "Scene", &create_node_of<Scene>, 40});
    const ClassDescriptor rows[] = {
        {8974323, "C3DView", "3D View", &create_node_of<View>, 41},
        {5, "CFuzzGroup", "Group", &create_node_of<FuzzGroup>, 40},
        {kLeafKey, "CFuzzLeaf", "Leaf", &create_node_of<Leaf>, 40},
    };
    for (const ClassDescriptor& row : rows) g_class_registry.register_class(row);
    register_interface_type({kLinkPort, kLinkInterface, "IFuzzLink", ""});
    return true;
  }();
  (void)done;
}

}  // namespace scene_fuzz
