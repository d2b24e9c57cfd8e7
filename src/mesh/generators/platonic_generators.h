// The four regular solids, built from fixed tables: the vertex positions,
// and per face its corner count followed by its vertex indices. Every face
// gets its own smoothing group (the position of its first vertex index in
// the face table: the tetrahedron's are 1, 5, 9, 13) and the material; all
// UVs are (0, 0). Every table gives outward faces by the clockwise rule.
#pragma once

#include "mesh/generators/mesh_generator_base.h"

struct PlatonicTables {
  uint32_t vertex_count;
  uint32_t face_count;
  const float* positions;    // three a vertex
  const uint32_t* faces;     // count, then that many vertex indices, per face
  uint32_t face_words;       // words in faces
};

class CPlatonicGenerator : public CMeshGeneratorBase {
 public:
  void generate() override;

 protected:
  virtual const PlatonicTables& tables() = 0;
};

class CTetrahedronGenerator : public CPlatonicGenerator {
 public:
  HALVREN_CLASS_ID(class_id, 94)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CTetrahedronGenerator"; }

 protected:
  const PlatonicTables& tables() override;
};

class COctahedronGenerator : public CPlatonicGenerator {
 public:
  HALVREN_CLASS_ID(class_id, 95)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "COctahedronGenerator"; }

 protected:
  const PlatonicTables& tables() override;
};

class CIcosahedronGenerator : public CPlatonicGenerator {
 public:
  HALVREN_CLASS_ID(class_id, 96)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CIcosahedronGenerator"; }

 protected:
  const PlatonicTables& tables() override;
};

class CDodecahedronGenerator : public CPlatonicGenerator {
 public:
  HALVREN_CLASS_ID(class_id, 99)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CDodecahedronGenerator"; }

 protected:
  const PlatonicTables& tables() override;
};
