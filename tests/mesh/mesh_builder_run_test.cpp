// Runs of faces (add_polygons_with_edges, and the generators' strips and
// fans built on it) write straight into the channels. Every mesh built that
// way must be the one add_polygon and add_edge build face by face, word for
// word and block for block: the producers charge the budget by the
// channels' capacities, so even a block grown differently would be a
// different mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/generators/primitive_builders.h"
#include "mesh/mesh_builder.h"
#include "node/util/long_work.h"
#include "support/debug_capture.h"
#include "support/mesh/mesh_invariants.h"
#include "support/mesh/same_mesh.h"

namespace {

// Every channel a build writes, the twins (in the corner records) and the
// memory the mesh would be charged for.
void expect_same_build(const CMeshBuilder& run, const CMeshBuilder& one) {
  expect_same_mesh(run, one, SameMesh::kAndCapacities);
  EXPECT_EQ(run.get_memory_size(), one.get_memory_size());
  EXPECT_EQ(run.get_change_bits(), one.get_change_bits());
}

// The rest of the comparison: twins linked and face normals computed on
// both, then every channel again.
void expect_same_after_linking(CMeshBuilder& run, CMeshBuilder& one) {
  run.link_twins();
  one.link_twins();
  run.update_face_normals();
  one.update_face_normals();
  expect_same_build(run, one);
  EXPECT_TRUE(check_mesh_invariants(run));
}

// A build with UV, colour and float channels (one value each, so that the
// corners' index 0 names something), room for nc corners and nf faces, and
// the given vertices.
void start(CMeshBuilder& b, const std::vector<Point3>& points, uint32_t nc, uint32_t nf) {
  CMeshBuilder model;
  model.add_vertex({0, 0, 0});
  model.add_uv(0, {0, 0});
  model.add_colour(0, {1, 1, 1, 1});
  model.add_float(0, 0.0f);
  b.reserve(static_cast<uint32_t>(points.size()), nc, nf, &model);
  b.add_vertices(points.data(), static_cast<uint32_t>(points.size()));
  b.add_uv(0, {0.25f, 0.75f});
  b.add_colour(0, {0.5f, 0.5f, 0.5f, 1});
  b.add_float(0, 2.0f);
}

// Rows of `width` vertices, row r at y = r.
std::vector<Point3> grid_points(uint32_t width, uint32_t rows) {
  std::vector<Point3> points;
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < width; ++c)
      points.push_back({float(c), float(r), float((c * 7 + r) % 5) * 0.125f});
  return points;
}

using Quad = std::array<uint32_t, 4>;

void add_one_by_one(CMeshBuilder& b, const std::vector<Quad>& quads, uint32_t group, MaterialId material) {
  for (const Quad& q : quads) {
    uint32_t f = b.add_polygon(group, material);
    for (uint32_t v : q) b.add_edge(f, v);
  }
}

void add_as_run(CMeshBuilder& b, const std::vector<Quad>& quads, uint32_t group, MaterialId material) {
  b.add_polygons_with_edges<4>(
      static_cast<uint32_t>(quads.size()), group, material,
      [&](uint32_t i, uint32_t(&v)[4]) { std::copy(quads[i].begin(), quads[i].end(), v); });
}

// A strip of quads between two rows of `width` vertices:
//   0---1---2--- ... ---w-1          quad i: (i, w+i, w+i+1, i+1)
//   | 0 | 1 |           |
//   w--w+1-w+2- ... ---2w-1
std::vector<Quad> strip(uint32_t width) {
  std::vector<Quad> quads;
  for (uint32_t i = 0; i + 1 < width; ++i) quads.push_back({i, width + i, width + i + 1, i + 1});
  return quads;
}

//  0---1---2---3---4
//  | 0 | 1 | 2 | 3 |     quad i: (i, i+5, i+6, i+1), one spoilt per case
//  5---6---7---8---9
//
// A face add_edge would refuse a corner of sends the rest of the run face
// by face: the spoilt face keeps the corners add_edge keeps, and the faces
// after it are written and linked as before.
TEST(MeshBuilderRun, SpoiltFaceInARunLosesTheCornersAddEdgeRefuses) {
  struct Case {
    const char* name;
    uint32_t face;
    Quad vertices;
    uint32_t corners;  // of the whole mesh
    const char* message;
  };
  const char* kOutOfRange = "Edge out of range in CMeshBuilder::add_edge()\n";
  const Case cases[] = {
      {"repeated vertex in the middle face", 2, {2, 7, 7, 3}, 15, ""},
      {"one vertex four times (no area)", 1, {6, 6, 6, 6}, 13, ""},
      {"last corner at the first's vertex", 2, {2, 7, 8, 2}, 15, ""},
      {"vertex out of range", 2, {2, 7, 10, 3}, 15, kOutOfRange},
      {"first face spoilt", 0, {0, 0, 6, 1}, 15, ""},
      {"last face spoilt", 3, {3, 8, 9, 9}, 15, ""},
      {"two corners out of range", 1, {1, 12, 6, 2000}, 14, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Quad> quads = strip(5);
    quads[c.face] = c.vertices;
    CMeshBuilder run, one;
    std::string run_text, one_text;
    for (CMeshBuilder* b : {&run, &one}) {
      start(*b, grid_points(5, 2), 16, 4);
      DebugCapture capture;
      if (b == &run) {
        add_as_run(*b, quads, 3, 17);
        run_text = capture.text();
      } else {
        add_one_by_one(*b, quads, 3, 17);
        one_text = capture.text();
      }
    }
    EXPECT_EQ(run.get_corner_count(), c.corners);
    EXPECT_EQ(run.get_face_count(), 4u);
    EXPECT_EQ(run_text, one_text);
    if (*c.message) EXPECT_NE(run_text.find(c.message), std::string::npos) << run_text;
    expect_same_build(run, one);
    expect_same_after_linking(run, one);
  }
}

// A run that does not fit some channel's block: the channels grow as
// add_polygon and add_edge grow them, to the same blocks. Each case leaves
// one channel at the room reserve gave (one face and two quads) and gives
// every other room for the whole build; "every channel" leaves all of them
// short, and "a second block" lets the first block of 4096 faces fit and
// the rest grow the channels mid-run. "no channels yet" runs on a builder
// that has vertices only.
//
//   0---1---2--- ... ---w-1      a triangle (0 w+1 1) first, then the strip
//   | 0 | 1 |           |        of quads as above, as one run
//   w--w+1-w+2- ... ---2w-1
TEST(MeshBuilderRun, RunWithoutRoomGrowsEveryChannelAsFaceByFace) {
  struct Case {
    std::string_view short_channel;
    uint32_t width;
    uint32_t room_quads;
  };
  const Case cases[] = {
      {"corners", 5, 2},         {"corner_vertex", 5, 2}, {"corner_uv", 5, 2},
      {"corner_colour", 5, 2},   {"corner_float", 5, 2},  {"faces", 5, 2},
      {"face_smoothing", 5, 2},  {"face_material", 5, 2}, {"face_normals", 5, 2},
      {"every channel", 5, 2},   {"none", 5, 2},          {"a second block", 5001, 4096},
      {"no channels yet", 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.short_channel);
    const std::vector<Quad> quads = strip(c.width);
    const uint32_t nc = 3 + 4 * static_cast<uint32_t>(quads.size()),
                   nf = 1 + static_cast<uint32_t>(quads.size());
    CMeshBuilder run, one;
    for (CMeshBuilder* b : {&run, &one}) {
      if (c.short_channel == "no channels yet") {
        for (const Point3& p : grid_points(c.width, 2)) b->add_vertex(p);
      } else {
        start(*b, grid_points(c.width, 2), 3 + 4 * c.room_quads, 1 + c.room_quads);
        auto grow = [&](std::string_view name, auto& slot, uint32_t n) {
          if (name != c.short_channel && c.short_channel != "every channel" &&
              c.short_channel != "a second block")
            slot->reserve(n);
        };
        grow("corners", b->corners, nc);
        grow("corner_vertex", b->corner_vertex, nc);
        grow("corner_uv", b->corner_uv, nc);
        grow("corner_colour", b->corner_colour, nc);
        grow("corner_float", b->corner_float, nc);
        grow("faces", b->faces, nf);
        grow("face_smoothing", b->face_smoothing, nf);
        grow("face_material", b->face_material, nf);
        grow("face_normals", b->face_normals, nf);
      }
      const uint32_t w = c.width;
      const uint32_t triangle[] = {0, w + 1, 1};
      b->add_polygon_with_edges(1, 5, triangle, 3);
      if (b == &run) {
        add_as_run(*b, quads, 2, 9);
      } else {
        add_one_by_one(*b, quads, 2, 9);
      }
    }
    ASSERT_EQ(run.get_corner_count(), nc);
    ASSERT_EQ(run.get_face_count(), nf);
    // The case did make the channels grow during the run.
    if (c.short_channel == "every channel" || c.short_channel == "a second block")
      EXPECT_GT(run.corners->capacity(), 3 + 4 * c.room_quads);
    expect_same_build(run, one);
    expect_same_after_linking(run, one);
  }
}

// A closed cylinder as a generator builds it: a fan over the bottom ring,
// the side as a strip closed onto itself, a fan under the top ring.
//
//            11                 top pole, fan over ring b
//   5---6---7---8---9---(5)     ring b
//   | 0 | 1 | 2 | 3 | 4 |       side quad i: (i, 5+i, 5+j, j), j = i+1 mod 5;
//   0---1---2---3---4---(0)     quad 4 closes the side onto quad 0
//            10                 bottom pole, fan over ring a
//
// Corners: bottom fan 0-14, side 15-34, top fan 35-49. Every edge is shared
// by two faces, the seams too, so every corner has a twin.
TEST(MeshBuilderRun, ClosedStripAndFansLinkTwinsAcrossTheSeam) {
  constexpr uint32_t n = 5, a = 0, b = 5, bottom = 10, top = 11;
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "forward");
    std::vector<Point3> points;
    for (uint32_t ring = 0; ring < 2; ++ring)
      for (uint32_t i = 0; i < n; ++i) points.push_back({float(i % 3), float(i / 3), float(ring)});
    points.push_back({0.5f, 0.5f, -1});
    points.push_back({0.5f, 0.5f, 2});

    CMeshBuilder run, one;
    start(run, points, 10 * n, 3 * n);
    start(one, points, 10 * n, 3 * n);
    primitive::add_triangle_fan(run, bottom, a, n, 4, reversed, 21);
    primitive::add_quad_strip(run, a, b, n, 4, reversed, 21);
    primitive::add_triangle_fan(run, top, b, n, 4, !reversed, 21);

    auto face = [&](std::initializer_list<uint32_t> vertices) {
      uint32_t f = one.add_polygon(4, 21);
      for (uint32_t v : vertices) one.add_edge(f, v);
    };
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t j = (i + 1) % n;
      if (reversed)
        face({a + i, bottom, a + j});
      else
        face({a + j, bottom, a + i});
    }
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t j = (i + 1) % n;
      if (reversed)
        face({a + j, b + j, b + i, a + i});
      else
        face({a + i, b + i, b + j, a + j});
    }
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t j = (i + 1) % n;
      if (reversed)
        face({b + j, top, b + i});
      else
        face({b + i, top, b + j});
    }
    expect_same_build(run, one);
    expect_same_after_linking(run, one);

    ASSERT_EQ(run.get_corner_count(), 10 * n);
    for (MeshIndex c = 0; c < 10 * n; ++c) EXPECT_NE(run.get_corner_twin(c), kNoIndex) << c;
    if (!reversed) {
      // Side quad 4 (4 9 5 0): its edge 5 -> 0 against quad 0's 0 -> 5.
      EXPECT_EQ(run.get_corner_twin(15 + 4 * 4 + 2), 15u);
      // Bottom triangle 4 (0 10 4): its edge 0 -> 10 against triangle 0's
      // 10 -> 0, corner 1.
      EXPECT_EQ(run.get_corner_twin(12), 1u);
      // Quad 4's bottom edge 0 -> 4 (its corner 3) against triangle 4's
      // 4 -> 0 (corner 14).
      EXPECT_EQ(run.get_corner_twin(15 + 4 * 4 + 3), 14u);
    }
  }
}

// The generators' quad runs and grids against the faces their contracts
// name, added one by one (with the grid's corner UV index = vertex):
//
//   8---9--10--11
//   | 3 | 4 | 5 |      grid w 3, h 2: quad (p, p+1, p+5, p+4) at each p
//   4---5---6---7      of rows 0 and 1; reversed (p+4, p+5, p+1, p)
//   | 0 | 1 | 2 |
//   0---1---2---3      quad run from a, b by steps da, db: (a, b, b+db, a+da)
//
// A quad run of step da 0 repeats a in every face: each becomes the
// triangle add_edge leaves, so the whole run goes face by face.
TEST(MeshBuilderRun, GeneratorRunsMatchTheirFacesOneByOne) {
  struct Case {
    const char* name;
    uint32_t (*build)(CMeshBuilder&);
    std::vector<Quad> quads;
    uint32_t corners;
    bool vertex_uvs;
  };
  const Case cases[] = {
      {"quad run",
       [](CMeshBuilder& b) { return primitive::add_quad_run(b, 0, 4, 1, 1, 3, 2, 7); },
       {{0, 4, 5, 1}, {1, 5, 6, 2}, {2, 6, 7, 3}},
       12,
       false},
      {"quad run reversed",
       [](CMeshBuilder& b) { return primitive::add_quad_run_reversed(b, 4, 8, 1, 1, 3, 2, 7); },
       {{5, 9, 8, 4}, {6, 10, 9, 5}, {7, 11, 10, 6}},
       12,
       false},
      {"quad run of step 0 (a fan)",
       [](CMeshBuilder& b) { return primitive::add_quad_run(b, 5, 0, 0, 1, 3, 2, 7); },
       {{5, 0, 1, 5}, {5, 1, 2, 5}, {5, 2, 3, 5}},
       9,
       false},
      {"grid",
       [](CMeshBuilder& b) { return primitive::add_grid_polygons(b, 0, 3, 2, 2, 7); },
       {{0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {4, 5, 9, 8}, {5, 6, 10, 9}, {6, 7, 11, 10}},
       24,
       true},
      {"grid reversed",
       [](CMeshBuilder& b) { return primitive::add_grid_polygons_reversed(b, 0, 3, 2, 2, 7); },
       {{4, 5, 1, 0}, {5, 6, 2, 1}, {6, 7, 3, 2}, {8, 9, 5, 4}, {9, 10, 6, 5}, {10, 11, 7, 6}},
       24,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMeshBuilder run, one;
    for (CMeshBuilder* b : {&run, &one}) {
      start(*b, grid_points(4, 3), 24, 6);
      b->add_uvs(0, nullptr, 11);  // one UV per vertex
    }
    EXPECT_EQ(c.build(run), c.quads.size() - 1);
    add_one_by_one(one, c.quads, 2, 7);
    if (c.vertex_uvs) {
      for (MeshIndex k = 0; k < one.get_corner_count(); ++k)
        one.set_corner_uv_index(0, one.get_corner_vertex(k), k);
    }
    EXPECT_EQ(run.get_corner_count(), c.corners);
    expect_same_build(run, one);
    expect_same_after_linking(run, one);
  }
}

uint32_t g_checkpoints = 0;

// Runs of tens of thousands of faces pass the checkpoint add_edge passes,
// once for every 65536 corners however the run's blocks fall on them: a
// fan of triangles (blocks of 12288 corners, across the 65536 marks) and a
// strip of quads (blocks of 16384, on them), after a single triangle so
// the marks fall inside a face, each whole and with a spoilt face after
// the first mark that sends the rest face by face.
//
//   1---2---3--- ... ---n         triangle i: (i+2, 0, i+1)
//    \  |  /                      quad i as in the strips above
//       0
TEST(MeshBuilderRun, LongRunsPassOneCheckpointPerBlockOfCorners) {
  struct Case {
    const char* name;
    uint32_t k;
    uint32_t faces;
    uint32_t spoilt;  // faces when none
    uint32_t checkpoints;
  };
  const Case cases[] = {
      {"fan", 3, 45000, 45000, 2},
      {"fan, spoilt face", 3, 45000, 30000, 2},
      {"strip", 4, 33000, 33000, 2},
      {"strip, spoilt face", 4, 33000, 20000, 2},
  };
  set_long_work_handler([](const char*) { ++g_checkpoints; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t width = c.faces + 1;
    std::vector<Point3> points = c.k == 3 ? grid_points(c.faces + 2, 1) : grid_points(width, 2);
    uint32_t counted[2] = {0, 0};
    CMeshBuilder run, one;
    for (CMeshBuilder* b : {&run, &one}) {
      // Room for all of it: the blocks stay where reserve put them.
      start(*b, points, 3 + c.k * c.faces, 1 + c.faces);
      const uint32_t triangle[] = {0, 2, 1};
      b->add_polygon_with_edges(0, 0, triangle, 3);
      g_checkpoints = 0;
      auto corners_of = [&](uint32_t i, uint32_t* v) {
        if (c.k == 3) {
          v[0] = i + 2, v[1] = 0, v[2] = i + 1;
        } else {
          v[0] = i, v[1] = width + i, v[2] = width + i + 1, v[3] = i + 1;
        }
        if (i == c.spoilt) v[1] = v[0];
      };
      if (b == &run) {
        if (c.k == 3) {
          b->add_polygons_with_edges<3>(c.faces, 6, 8,
                                        [&](uint32_t i, uint32_t(&v)[3]) { corners_of(i, v); });
        } else {
          b->add_polygons_with_edges<4>(c.faces, 6, 8,
                                        [&](uint32_t i, uint32_t(&v)[4]) { corners_of(i, v); });
        }
      } else {
        for (uint32_t i = 0; i < c.faces; ++i) {
          uint32_t v[4];
          corners_of(i, v);
          uint32_t f = b->add_polygon(6, 8);
          for (uint32_t j = 0; j < c.k; ++j) b->add_edge(f, v[j]);
        }
      }
      counted[b == &run ? 0 : 1] = g_checkpoints;
    }
    EXPECT_EQ(counted[0], c.checkpoints);
    EXPECT_EQ(counted[1], c.checkpoints);
    EXPECT_EQ(run.get_corner_count(), 3 + c.k * c.faces - (c.spoilt < c.faces ? 1 : 0));
    expect_same_build(run, one);
  }
  set_long_work_handler(nullptr);
}

}  // namespace
