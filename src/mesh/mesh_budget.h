// The memory budget of mesh data and decoded textures: what the generators
// and modifiers build into their meshes, what the render instances and the
// physics build from those meshes (drawing buffers, collision triangles),
// and what texture loads decode and keep (render/textures/texture_loader.h),
// summed over every document the browser holds. One mesh is bounded by the
// output limit (mesh_output_limit, 2^24 elements) and one image by the
// image loader's limits; the budget bounds their sum, so that a small
// document cannot make the browser take all the machine's memory by asking
// for many large meshes, many instances of one, or many large pictures.
// Meshes and textures share the one budget: a document that holds both
// stays under the same bound as one that holds either.
//
// Each holder of mesh data charges what it holds under its own address;
// a new charge replaces the holder's last one. A charge that would take
// the total past the limit is refused and the holder holds nothing: it
// builds nothing (its mesh stays empty, its instances draw nothing; a
// texture shows no image), says so once through a notice
// (node/util/user_report.h: the log and the "Errors" page), and the rest of
// the document goes on.
//
// The default limit, kDefaultMeshBudget, is 1.5 GiB of charged bytes. The
// release browser's peak runs about 0.14 GiB above what is charged (the
// program, the GL driver, fonts, the skin; measured on fifty instances of a
// sphere at the budget), plus up to 128 MiB of freed mesh blocks kept for
// the next build (mesh_channel.cpp) and what a build holds before its charge
// is known (a modifier that copies a mesh's positions is charged after it
// has built): the browser stays under about 2 GiB.
//
//   if (!mesh_budget::charge(this, bytes)) refusal.refused(name, bytes);
//   ...
//   mesh_budget::release(this);  // when the data goes
//
// A passing charge is memory a holder takes for a moment and then gives
// back or shrinks (a texture's decode: the whole image at its full size,
// of which a reduced copy is kept). Where a charge does not fit only
// because of other passing charges, charge_passing waits for them to end
// rather than refuse, so that whether a picture loads does not depend on
// which others happen to be decoding at the same moment; it refuses when
// the charge would not fit even without them.
//
// Collision triangle meshes are bounded twice. Their bytes (the triangle
// list and the physics library's tree over it) count like any mesh data;
// and the triangles themselves count against a limit of their own, because
// the tree is built in one go at about a microsecond and a half a triangle,
// and a mesh that fits the budget easily (8 M triangles from a cube of a
// few hundred bytes) would stop the browser for a quarter of a minute. The
// limit is on the triangles of every collision shape of one document held
// at once, so that many instances of one mesh cannot add up to the same
// stall, and so that what a document gets does not depend on which other
// documents are open: the byte budget is the only bound documents share.
//
// Sections:
//   1. The ledger
//   2. MeshBudgetRefusal: one notice per refusal
#pragma once

#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------
// 1. The ledger
// ---------------------------------------------------------------------------
namespace mesh_budget {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kDefaultMeshBudget = 1536 * kMiB;

uint64_t limit();
// Tests and fuzz targets set a smaller budget.
void set_limit(uint64_t bytes);
// The sum of every holder's charge.
uint64_t in_use();
// What the holder is charged now (0 when nothing).
uint64_t held(const void* holder);

// "12.5 MiB": bytes as the notices give them.
std::string mib_text(uint64_t bytes);

// Whether the holder's charge could become bytes.
bool would_fit(const void* holder, uint64_t bytes);
// The holder's charge becomes bytes and the answer is true, unless that
// would take the total past the limit: then the holder is charged nothing
// and the answer is false. A charge that does not fit only because of
// other holders' passing charges waits for them to fall, as charge_passing
// does, running the long-work checkpoint (node/util/long_work.h) while it
// waits; never made by a thread whose own passing charge it would wait for.
bool charge(const void* holder, uint64_t bytes);
// Whether the holder's charge could become bytes, waiting as charge does
// while it does not fit only because of other holders' passing charges:
// the check a producer makes before it builds.
bool wait_for_room(const void* holder, uint64_t bytes);
// The holder's charge becomes bytes whatever the total: for memory already
// taken (a build's by-products, counted once they exist).
void record(const void* holder, uint64_t bytes);
// The holder is charged nothing (bytes and collision triangles).
void release(const void* holder);
// The holder `to` is charged what `from` is charged (its own last charge
// replaced), and `from` nothing, in one step: a charge handed on from a
// load to the texture that takes its outcome.
void transfer(const void* from, const void* to);

// A passing charge (see above): the holder's charge becomes bytes and the
// answer is true, at once when it fits, else once the other passing charges
// it waits for have fallen far enough; false (the holder charged nothing)
// when it would not fit even without the other passing charges. Any later
// charge of the holder (record, charge, release) ends it. Blocks the
// calling thread: made by texture loader threads, never by the GUI
// thread while it holds a passing charge of its own.
bool charge_passing(const void* holder, uint64_t bytes);
// The number of threads waiting in charge_passing now (for tests).
uint32_t passing_waiters();

// Collision triangles: kDefaultCollisionTriangleLimit (2^18) held at once
// by every collision shape of one document. The physics library builds the
// tree of that many in about 0.3 s on this machine when it is quiet, 0.65 s
// when it is busy (bench/collision_mesh), which leaves a document the rest
// of its few seconds to build and draw its meshes. A document is named by
// any address that stands for it (its IDocument); shapes outside any
// document share the null one.
constexpr uint64_t kDefaultCollisionTriangleLimit = uint64_t{1} << 18;
uint64_t collision_triangle_limit();
// Tests and fuzz targets set a smaller limit.
void set_collision_triangle_limit(uint64_t triangles);
// The sum of every holder's collision triangles, over every document.
uint64_t collision_triangles_in_use();
// The sum of the collision triangles of one document's holders.
uint64_t document_collision_triangles(const void* document);
uint64_t collision_triangles_held(const void* holder);

enum class CollisionCharge {
  kCharged,
  kTooManyTriangles,  // past the collision triangle limit (with the document's others')
  kPastBudget,        // the bytes past the budget
};
// The holder's charge becomes bytes, and triangles of the document's,
// together, unless either would pass its limit: then the holder is charged
// nothing and the answer says which (the triangles are looked at first).
CollisionCharge charge_collision(const void* holder, const void* document, uint64_t bytes, uint64_t triangles);

}  // namespace mesh_budget

// ---------------------------------------------------------------------------
// 2. MeshBudgetRefusal
// ---------------------------------------------------------------------------

// Remembers whether its holder's last charge was refused, so that a holder
// refused frame after frame (a draw tries again each time) says so once:
// refused() reports a notice only when the one before was accepted.
class MeshBudgetRefusal {
 public:
  // what: the holder in words ("CCubeGenerator 'floor'"); bytes: what it
  // asked for.
  void refused(const std::string& what, uint64_t bytes);
  // The same for a collision mesh of more triangles than the collision
  // triangle limit leaves it in its document.
  void refused_triangles(const std::string& what, uint64_t triangles, const void* document);
  void accepted() { m_refused = false; }
  bool is_refused() const { return m_refused; }

 private:
  bool m_refused = false;
};
