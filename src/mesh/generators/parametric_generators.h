// The ten parametric generators. Inputs after "material" (index 0):
//
//   CConeGenerator (74), CCylinderGenerator (73)  segments 20, slices 20, pitch 0
//   CCubeGenerator (71)                           x_segs 1, y_segs 1, z_segs 1
//   CGridGenerator (72)                           x_segs 20, y_segs 20
//   CSphereGenerator (75)                         segments 20, slices 20
//   CSuperEllipsoidGenerator (70)                 segments 20, slices 20, omega 1, theta 1
//   CTorusGenerator (80)                          segments 20, slices 20, tube_radius 0.5,
//                                                 theta 1, omega 1
//   CRegularPolygonGenerator (77)                 sides 20
//   CPolygonGenerator (78)                        attribute "poly" (Polygon3)
//   CSquareGenerator (69)                         none; builds nothing
//
// Binary records after the base node record, 4 bytes a field: cone,
// cylinder, sphere: segments, slices; cube: x, y, z segments; grid: x, y
// segments; super-ellipsoid: segments, slices, theta, omega; torus:
// segments, slices, theta, omega, tube_radius; polygon: a point count and
// that many x, y, z. Fields set the holders as value changes; the polygon's
// points are appended without marking anything.
//
// Shapes are clamped, never refused for small counts: segments at least 3
// (cone, cylinder, sphere, super-ellipsoid, torus), slices at least 3
// (sphere, super-ellipsoid) or 1 (cone, cylinder, torus), x/y/z segments at
// least 1, sides below 0 count as 0.
#pragma once

#include "mesh/generators/mesh_generator_base.h"

// Cone and cylinder: the same inputs, records and polygons.
class CTubeGeneratorBase : public CMeshGeneratorBase {
 public:
  static const DescriptorTable& tube_inputs();
  const DescriptorTable* input_table() override { return &tube_inputs(); }
  IUnknown* get_input_value(uint32_t input) override;
  void write_binary(FILE*) override {}
  void read_binary(FILE* file) override;
  void generate() override;

  IntParameter m_segments = int_parameter(this, 1, 20);
  IntParameter m_slices = int_parameter(this, 2, 20);
  FloatParameter m_pitch = float_parameter(this, 3, 0.0f);

 protected:
  virtual void build_positions(uint32_t segments, uint32_t slices) = 0;
};

class CCylinderGenerator : public CTubeGeneratorBase {
 public:
  HALVREN_CLASS_ID(class_id, 73)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CCylinderGenerator"; }

 protected:
  void build_positions(uint32_t segments, uint32_t slices) override;
};

class CConeGenerator : public CTubeGeneratorBase {
 public:
  HALVREN_CLASS_ID(class_id, 74)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CConeGenerator"; }

 protected:
  void build_positions(uint32_t segments, uint32_t slices) override;
};

class CCubeGenerator : public CMeshGeneratorBase {
 public:
  HALVREN_CLASS_ID(class_id, 71)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CCubeGenerator"; }
  static const DescriptorTable& cube_inputs();
  const DescriptorTable* input_table() override { return &cube_inputs(); }
  IUnknown* get_input_value(uint32_t input) override;
  void write_binary(FILE*) override {}
  void read_binary(FILE* file) override;
  void generate() override;

  IntParameter m_x_segs = int_parameter(this, 1, 1);
  IntParameter m_y_segs = int_parameter(this, 2, 1);
  IntParameter m_z_segs = int_parameter(this, 3, 1);
};

class CGridGenerator : public CMeshGeneratorBase {
 public:
  HALVREN_CLASS_ID(class_id, 72)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CGridGenerator"; }
  static const DescriptorTable& grid_inputs();
  const DescriptorTable* input_table() override { return &grid_inputs(); }
  IUnknown* get_input_value(uint32_t input) override;
  void write_binary(FILE*) override {}
  void read_binary(FILE* file) override;
  void generate() override;

  IntParameter m_x_segs = int_parameter(this, 1, 20);
  IntParameter m_y_segs = int_parameter(this, 2, 20);
};

class CSphereGenerator : public CMeshGeneratorBase {
 public:
  HALVREN_CLASS_ID(class_id, 75)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CSphereGenerator"; }
  static const DescriptorTable& sphere_inputs();
  const DescriptorTable* input_table() override { return &sphere_inputs(); }
  IUnknown* get_input_value(uint32_t input) override;
  void write_binary(FILE*) override {}
  void read_binary(FILE* file) override;
  void generate() override;

  IntParameter m_segments = int_parameter(this, 1, 20);
  IntParameter m_slices = int_parameter(this, 2, 20);
};

class CSuperEllipsoidGenerator : public CMeshGeneratorBase {
 public:
  HALVREN_CLASS_ID(class_id, 70)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CSuperEllipsoidGenerator"; }
  static const DescriptorTable& ellipsoid_inputs();
  const DescriptorTable* input_table() override { return &ellipsoid_inputs(); }
  IUnknown* get_input_value(uint32_t input) override;
  void write_binary(FILE*) override {}
  void read_binary(FILE* file) override;
  void on_attribute_changed(uint32_t input) override;
  void generate() override;

  IntParameter m_segments = int_parameter(this, 1, 20);
  IntParameter m_slices = int_parameter(this, 2, 20);
  FloatParameter m_omega = float_parameter(this, 3, 1.0f);
  FloatParameter m_theta = float_parameter(this, 4, 1.0f);
};

class CTorusGenerator : public CMeshGeneratorBase {
 public:
  HALVREN_CLASS_ID(class_id, 80)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CTorusGenerator"; }
  static const DescriptorTable& torus_inputs();
  const DescriptorTable* input_table() override { return &torus_inputs(); }
  IUnknown* get_input_value(uint32_t input) override;
  void write_binary(FILE*) override {}
  void read_binary(FILE* file) override;
  void on_attribute_changed(uint32_t input) override;
  void generate() override;

  IntParameter m_segments = int_parameter(this, 1, 20);
  IntParameter m_slices = int_parameter(this, 2, 20);
  FloatParameter m_tube_radius = float_parameter(this, 3, 0.5f);
  FloatParameter m_theta = float_parameter(this, 4, 1.0f);
  FloatParameter m_omega = float_parameter(this, 5, 1.0f);
};

class CRegularPolygonGenerator : public CMeshGeneratorBase {
 public:
  HALVREN_CLASS_ID(class_id, 77)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CRegularPolygonGenerator"; }
  static const DescriptorTable& polygon_inputs();
  const DescriptorTable* input_table() override { return &polygon_inputs(); }
  IUnknown* get_input_value(uint32_t input) override { return input == 1 ? &m_sides : nullptr; }
  void generate() override;

  IntParameter m_sides = int_parameter(this, 1, 20);
};

class CPolygonGenerator : public CMeshGeneratorBase {
 public:
  HALVREN_CLASS_ID(class_id, 78)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CPolygonGenerator"; }
  static const DescriptorTable& attributes();
  const DescriptorTable* attribute_table() override { return &attributes(); }
  void write_binary(FILE*) override {}
  void read_binary(FILE* file) override;
  void generate() override;
  // The display name and byte size of attribute i.
  const char* get_attribute_display_name(uint32_t) { return "polygon data"; }
  uint32_t get_attribute_size(uint32_t) { return 26; }

  Polygon3 m_poly;

 protected:
  // Setting "poly" rebuilds (a stale mesh would stay on screen otherwise).
  void on_attribute_set(uint32_t) override { mark_dirty(mesh_change::kRebuild); }
};

class CSquareGenerator : public CMeshGeneratorBase {
 public:
  HALVREN_CLASS_ID(class_id, 69)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CSquareGenerator"; }
  void generate() override {}
};
