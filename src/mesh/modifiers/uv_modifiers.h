// The UV projection modifiers: they give the selected part of their input
// new texture coordinates and rebuild the output on the input's vertices
// and faces; corners outside the selection keep their input UVs as new,
// deduplicated entries.
//
//   key  class     what it projects
//   120  CUVCube   every face into one cell of a 3 x 2 atlas, chosen by
//                  the face normal's dominant axis, after fitting the box
//                  of the selected vertices to the unit cube
//   119  CUVPlane  the selected vertices onto the local space's xy plane
//
// Both carry "lspacemat" (local_space.h). Only UVs change: the output
// shares the input's colour and float values, so the copied corner indices
// stay valid. CUVCube's listener ORs the source's flags in without its own
// mask. Record after the base node record: L (16 f32), stored without
// recomputing its inverse, which neither projection uses.
//
// Sections:
//   1. keep_unselected_uvs and the cube face table
//   2. CUVCube
//   3. CUVPlane
#pragma once

#include <cstdint>
#include <cstdio>

#include "mesh/modifiers/local_space.h"

// ---------------------------------------------------------------------------
// 1. Shared steps
// ---------------------------------------------------------------------------

// Gives every corner of the output outside the input's current corner set
// (every corner when the input has no selection) its input UV as an entry
// of the output, corners that shared an entry sharing one again. A corner
// without a valid input UV gets -1. The walk stops at the corner count.
void keep_unselected_uvs(const CMesh* input, CMeshBuilder* output);

// The seven atlas matrices, indexed by dominant_axis_code of a face normal.
const Matrix4* cube_face_matrices();

// ---------------------------------------------------------------------------
// 2. CUVCube
// ---------------------------------------------------------------------------
class CUVCube : public CUVProjectionModifierBase {
 public:
  HALVREN_CLASS_ID(class_id, 120)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CUVCube"; }
  const DescriptorTable* input_table() override { return &mesh_inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_link : nullptr; }
  void apply() override;
  void write_binary(FILE* file) override;
  void read_binary(FILE* file) override;

  const Matrix4& fit_matrix() const { return m_fit; }

 protected:
  // The source's flags only: the cube keeps what was pending and adds
  // nothing of its own.
  uint32_t source_change_bits(uint32_t flags) override { return flags; }

 private:
  InputLink m_link{nullptr, nullptr, 0};
  Matrix4 m_fit = identity_matrix();
};

// ---------------------------------------------------------------------------
// 3. CUVPlane
// ---------------------------------------------------------------------------
class CUVPlane : public CUVProjectionModifierBase {
 public:
  HALVREN_CLASS_ID(class_id, 119)
  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return "CUVPlane"; }
  const DescriptorTable* input_table() override { return &mesh_inputs(); }
  InputLink* get_input_storage(uint32_t input) override { return input == 0 ? &m_link : nullptr; }
  void apply() override;
  void write_binary(FILE* file) override;
  void read_binary(FILE* file) override;

 private:
  // The projections of the selected vertices written over the output's
  // last UV entries, when the input is not valid for a rebuild.
  void refresh_projected_uvs(CMesh* input);

  InputLink m_link{nullptr, nullptr, 0};
};
