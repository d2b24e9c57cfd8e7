// check_mesh_invariants: the topology and sizing rules every mesh must keep,
// for use on the output of every generator, modifier and builder test:
//
//   EXPECT_TRUE(check_mesh_invariants(mesh));
//
// Checked:
//  - each face's corners are consecutive, in range, name the face, and are
//    linked by next_in_face / prev_in_face in cycle order; an empty face is
//    {0, -1}; faces of 1 or 2 corners are allowed; every corner belongs to
//    exactly one face;
//  - corner_vertex has one in-range vertex per corner;
//  - vertex rings: next_round_vertex makes one circle per vertex holding
//    all its corners, and vertex_corner is a member (or -1 for a vertex
//    without corners);
//  - twins are in range, mutual, in another face, with matching vertices;
//  - corner_uv / corner_colour / corner_float / corner_normal have one entry
//    per corner, each in range of its value channel or -1;
//  - face_material / face_smoothing / face_normals have one entry per face;
//    vertex_corner one per vertex;
//  - normal_corner matches smooth_normals and points at a corner using that
//    normal.
#pragma once

#include <gtest/gtest.h>

class CMesh;

::testing::AssertionResult check_mesh_invariants(const CMesh& mesh);
