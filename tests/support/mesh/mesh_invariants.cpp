/*
 * Checks a CMesh's sizing and topology rules and returns every violation as one gtest failure
 * message. Report gathers the messages as the checks run. check_mesh_invariants works in three
 * stages and returns early after the size checks and again after the face and vertex passes,
 * because the later stages index corners and per-vertex counts with values that those earlier
 * stages vouch for. The face pass records which face owns each corner, and the vertex pass counts
 * the corners of each vertex; the ring check compares its walks against those counts.
 */
#include "mesh_invariants.h"

#include <sstream>
#include <string>
#include <vector>

#include "mesh/mesh.h"

namespace {

// Collects the first few problems; one failure usually explains the rest.
class Report {
 public:
  // Counts every failure but keeps the text of only the first 12; a fold expression streams the
  // parts in order, so strings and numbers can be mixed.
  template <class... Parts>
  void fail(const Parts&... parts) {
    ++count_;
    if (count_ > 12) return;
    ((text_ << parts), ...);
    text_ << "\n";
  }
  bool ok() const { return count_ == 0; }
  // Leads with the full count: 15 failures print the count 15, the 12 kept lines and a trailing
  // "..." to show that lines were dropped.
  std::string text() const {
    std::ostringstream out;
    out << count_ << " mesh invariant violation(s):\n" << text_.str();
    if (count_ > 12) out << "...\n";
    return out.str();
  }

 private:
  int count_ = 0;
  std::ostringstream text_;
};

// Per-corner index channel: one entry per corner, each below `values` or -1.
void check_corner_index(Report& r, const char* name, const IndexChannel* channel, uint32_t corner_count,
                        uint32_t values) {
  // An absent channel passes. A channel of the wrong size is reported once and its entries are not
  // read, since the loop would index up to corner_count.
  if (channel == nullptr) return;
  if (channel->count() != corner_count) {
    r.fail(name, " has ", channel->count(), " entries for ", corner_count, " corners");
    return;
  }
  for (uint32_t c = 0; c < corner_count; ++c) {
    MeshIndex i = (*channel)[c];
    if (i != kNoIndex && i >= values) r.fail(name, "[", c, "] = ", i, " is not below ", values);
  }
}

template <class T>
void check_face_channel(Report& r, const char* name, const TMeshChannel<T>* channel, uint32_t face_count) {
  if (channel != nullptr && channel->count() != face_count)
    r.fail(name, " has ", channel->count(), " entries for ", face_count, " faces");
}

}  // namespace

::testing::AssertionResult check_mesh_invariants(const CMesh& mesh) {
  Report r;
  const uint32_t nv = mesh.get_vertex_count();
  const uint32_t nc = mesh.get_corner_count();
  const uint32_t nf = mesh.get_face_count();

  // A mesh with corners needs both faces and corner_vertex; a mesh with no corners may lack both.
  if (nc > 0 && mesh.faces == nullptr) r.fail("corners without a face channel");
  if (nc > 0 && mesh.corner_vertex == nullptr) r.fail("corners without corner_vertex");
  if (mesh.vertex_corner != nullptr && mesh.vertex_corner->count() != nv)
    r.fail("vertex_corner has ", mesh.vertex_corner->count(), " entries for ", nv, " vertices");
  if (mesh.corner_vertex != nullptr && mesh.corner_vertex->count() != nc)
    r.fail("corner_vertex has ", mesh.corner_vertex->count(), " entries for ", nc, " corners");
  // Stops here because the passes below dereference faces and corner_vertex and index
  // corner_vertex by corner, which these checks vouch for.
  if (!r.ok()) return ::testing::AssertionFailure() << r.text();

  const CornerRecord* cr = nc > 0 ? mesh.corners->data() : nullptr;
  // Guards link values read from corner records before they index cr or corner_vertex.
  auto in_range = [nc](MeshIndex c) { return c < nc; };

  // Faces: consecutive corners in cycle order, each corner in one face.
  std::vector<uint32_t> owner(nc, kNoIndex);
  for (uint32_t f = 0; f < nf; ++f) {
    const FaceRecord& face = (*mesh.faces)[f];
    // An empty face owns no corners, and its first_corner must be kNoIndex.
    if (face.corner_count == 0) {
      if (face.first_corner != kNoIndex) r.fail("empty face ", f, " has first corner ", face.first_corner);
      continue;
    }
    // Written as a subtraction so that first_corner + corner_count cannot wrap: with nc 10, first
    // 8 and count 3, 3 > 2 fails.
    if (face.first_corner >= nc || face.corner_count > nc - face.first_corner) {
      r.fail("face ", f, " corners ", face.first_corner, " + ", face.corner_count, " exceed ", nc);
      continue;
    }
    for (uint32_t k = 0; k < face.corner_count; ++k) {
      MeshIndex c = face.first_corner + k;
      // Neighbours wrap within the face: with first 4 and count 3, corner 6 (k 2) expects next 4
      // and prev 5.
      MeshIndex next = face.first_corner + (k + 1) % face.corner_count;
      MeshIndex prev = face.first_corner + (k + face.corner_count - 1) % face.corner_count;
      if (owner[c] != kNoIndex) r.fail("corner ", c, " is in faces ", owner[c], " and ", f);
      owner[c] = f;
      if (cr[c].face != f) r.fail("corner ", c, " of face ", f, " names face ", cr[c].face);
      if (cr[c].next_in_face != next)
        r.fail("corner ", c, " next_in_face ", cr[c].next_in_face, ", expected ", next);
      if (cr[c].prev_in_face != prev)
        r.fail("corner ", c, " prev_in_face ", cr[c].prev_in_face, ", expected ", prev);
    }
  }
  for (uint32_t c = 0; c < nc; ++c)
    if (owner[c] == kNoIndex) r.fail("corner ", c, " belongs to no face (names ", cr[c].face, ")");

  // Vertices of corners.
  std::vector<uint32_t> corners_of_vertex(nv, 0);
  // Counts the corners of each vertex for the ring-size and vertex_corner checks; a vertex out of
  // range is reported and not counted.
  for (uint32_t c = 0; c < nc; ++c) {
    MeshIndex v = (*mesh.corner_vertex)[c];
    if (v >= nv) {
      r.fail("corner ", c, " has vertex ", v, " of ", nv);
    } else {
      ++corners_of_vertex[v];
    }
  }
  // The ring walk below indexes corners_of_vertex by corner_vertex values, so it runs only when
  // all of them are in range.
  if (!r.ok()) return ::testing::AssertionFailure() << r.text();

  // Vertex rings: each ring is a circle of corners of one vertex.
  for (uint32_t c = 0; c < nc; ++c) {
    MeshIndex v = (*mesh.corner_vertex)[c];
    MeshIndex walk = c;
    uint32_t steps = 0;
    // steps counts the links followed until the walk returns to c; the steps <= nc bound stops a
    // ring that never comes back to c from looping forever.
    do {
      walk = cr[walk].next_round_vertex;
      ++steps;
      if (!in_range(walk)) {
        r.fail("corner ", c, " ring reaches ", walk);
        break;
      }
      if ((*mesh.corner_vertex)[walk] != v) {
        r.fail("corner ", c, " ring (vertex ", v, ") reaches corner ", walk, " of vertex ",
               (*mesh.corner_vertex)[walk]);
        break;
      }
    } while (walk != c && steps <= nc);
    // A closed ring must hold every corner of its vertex: a vertex with three corners and a ring
    // of two gives steps 2 against 3.
    if (walk == c && steps != corners_of_vertex[v])
      r.fail("ring of corner ", c, " has ", steps, " corners; vertex ", v, " has ", corners_of_vertex[v]);
  }
  // kNoIndex is accepted only for a vertex with no corners; any other head must be an in-range
  // corner of that vertex.
  if (mesh.vertex_corner != nullptr) {
    for (uint32_t v = 0; v < nv; ++v) {
      MeshIndex head = (*mesh.vertex_corner)[v];
      if (head == kNoIndex) {
        if (corners_of_vertex[v] != 0) r.fail("vertex ", v, " has corners but vertex_corner -1");
      } else if (!in_range(head) || (*mesh.corner_vertex)[head] != v) {
        r.fail("vertex_corner[", v, "] = ", head, " is not a corner of the vertex");
      }
    }
  } else if (nc > 0) {
    r.fail("corners without vertex_corner");
  }

  // Twins.
  for (uint32_t c = 0; c < nc; ++c) {
    MeshIndex t = cr[c].twin;
    if (t == kNoIndex) continue;
    if (!in_range(t)) {
      r.fail("twin of ", c, " is ", t);
      continue;
    }
    if (cr[t].twin != c) r.fail("twin of ", c, " is ", t, " whose twin is ", cr[t].twin);
    if (cr[t].face == cr[c].face) r.fail("corner ", c, " and its twin ", t, " share face ", cr[c].face);
    // Corner c runs its edge from v to w, the vertex of its next corner; its twin must start at w,
    // and the twin's next corner must be at v.
    MeshIndex v = (*mesh.corner_vertex)[c], w = (*mesh.corner_vertex)[cr[c].next_in_face];
    if ((*mesh.corner_vertex)[t] != w || (*mesh.corner_vertex)[cr[t].next_in_face] != v)
      r.fail("twin ", t, " of corner ", c, " does not run the edge ", v, "->", w, " backwards");
  }

  // Attribute channels.
  check_corner_index(r, "corner_uv", mesh.corner_uv, nc, mesh.get_uv_count());
  check_corner_index(r, "corner_colour", mesh.corner_colour, nc, mesh.get_colour_count());
  // An absent value channel counts as zero values, so any index into it other than kNoIndex fails.
  uint32_t float_count = mesh.floats ? mesh.floats->count() : 0;
  check_corner_index(r, "corner_float", mesh.corner_float, nc, float_count);
  uint32_t normal_count = mesh.smooth_normals ? mesh.smooth_normals->count() : 0;
  check_corner_index(r, "corner_normal", mesh.corner_normal, nc, normal_count);
  check_face_channel(r, "face_material", mesh.face_material.get(), nf);
  check_face_channel(r, "face_smoothing", mesh.face_smoothing.get(), nf);
  check_face_channel(r, "face_normals", mesh.face_normals.get(), nf);
  if (mesh.normal_corner != nullptr) {
    if (mesh.normal_corner->count() != normal_count) {
      r.fail("normal_corner has ", mesh.normal_corner->count(), " entries for ", normal_count, " normals");
    } else if (mesh.corner_normal != nullptr && mesh.corner_normal->count() == nc) {
      for (uint32_t i = 0; i < normal_count; ++i) {
        MeshIndex c = (*mesh.normal_corner)[i];
        if (!in_range(c) || (*mesh.corner_normal)[c] != i)
          r.fail("normal_corner[", i, "] = ", c, " does not use it");
      }
    }
  }

  if (!r.ok()) return ::testing::AssertionFailure() << r.text();
  return ::testing::AssertionSuccess();
}
