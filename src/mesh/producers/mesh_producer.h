// CMeshProducer: the core shared by mesh generators and mesh modifiers.
//
// A producer owns one output mesh (a CMeshBuilder held by value, whose
// address is what its one "mesh" output delivers) and a dirty word of
// change bits (mesh_change, mesh.h), all set after construction.
// Evaluation is pulled and invalidation pushed: every change ORs bits into
// the dirty word and tells every consumer at once through its
// IMeshListener, so a change reaches the end of a graph before anything is
// rebuilt; get_output rebuilds only while the dirty word is not zero.
//
// Chains of any length (a document may hold tens of thousands of modifiers
// each reading the one before) are walked without recursion, so their
// length never reaches the call stack:
//   - telling goes down the graph from an explicit stack of producers, in
//     the order a recursive walk would take. A consumer hears a change
//     once: a record that has been told all the bits of a notice since its
//     source was last clean is not told them again, so a consumer that
//     takes a notice it already had tells nobody, and linking n fresh
//     (wholly dirty) producers costs about n, not n squared;
//   - get_output first rebuilds the dirty producers it reads, and theirs,
//     sources first, from an explicit list; each then finds its own
//     sources clean and reads them without going further up.
// Because every rebuild first cleans the producers behind it, a producer
// that is still dirty has told each consumer its bits, and a notice it
// has already passed on can stop there. Parameter changes (mark_dirty,
// tell_consumers) tell the direct consumers in any case.
//
// Guards against hostile graphs (a document can link A -> B -> A, or a node
// to itself, and links can be made by hand with connect_output):
//   - a producer told again while it is telling its consumers ORs the bits
//     and returns, so a cycle is walked once (documents refuse such loops
//     when they are read, node/document/link_chains.h);
//   - get_output called while the producer is rebuilding returns the output
//     as it stands;
//   - a source is read only when its output is of the expected type (mesh
//     or material), anything else reads as no mesh or material 0;
//   - a consumer is told only when its input is typed IMeshInput, checked
//     once when its record is made; other consumers' port data is not a
//     mesh listener.
//
// Memory: the output mesh counts against the mesh budget (mesh_budget.h).
// A builder that knows its size in advance asks budget_allows before it
// builds; after every rebuild the output's own channels are charged, and an
// output past the budget is emptied. Either refusal is reported once.
//
// The listener is a member object: its query, add-ref and release go to the
// node's producer query and the node's count. It is also the material
// listener of a generator's "material" input: a material's change notice
// counts as a change reported by the source.
//
// Sections:
//   1. Output limit and record reading helpers
//   2. CMeshProducer
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "mesh/mesh_budget.h"
#include "mesh/mesh_builder.h"
#include "mesh/producers/mesh_interfaces.h"
#include "node/table_node.h"

// ---------------------------------------------------------------------------
// 1. Output limit and record reading helpers
// ---------------------------------------------------------------------------

// The most elements (vertices, corners, faces or UV entries) a generator
// builds from its parameters; above it the generator builds the empty mesh
// and logs why. 2^24 by default (about 0.7 GB for a mesh of quads); the
// fuzz targets lower it to keep their runs short.
constexpr uint64_t kDefaultMeshOutputLimit = uint64_t{1} << 24;
uint64_t mesh_output_limit();
void set_mesh_output_limit(uint64_t limit);

// Reads n little-endian 32-bit words of a record body. When the rest of the
// file cannot hold them, nothing is read, the records end there (as a cut
// file ends them) with a log line naming what, and the answer is false.
bool read_record_words(FILE* file, uint32_t* words, uint32_t n, const char* what);
// Writes n little-endian 32-bit words.
void write_record_words(FILE* file, const uint32_t* words, uint32_t n);
// The same for n floats read or written as one group: all or nothing.
bool read_record_floats(FILE* file, float* values, uint32_t n, const char* what);
void write_record_floats(FILE* file, const float* values, uint32_t n);

// ---------------------------------------------------------------------------
// 2. CMeshProducer
// ---------------------------------------------------------------------------
class CMeshProducer : public CTableNode {
 public:
  CMeshProducer();
  ~CMeshProducer() override;

  // IUnknown: the producer query (producer_query).
  HRESULT QueryInterface(REFIID riid, void** out) override { return producer_query(riid, out); }

  // The one "mesh" output, typed IMeshListener.
  static const DescriptorTable& outputs();
  const DescriptorTable* output_table() override { return &outputs(); }

  // Links. Setting or clearing any input ORs link_bits () and tells the
  // consumers (a cleared source must not stay on screen).
  void set_input_link(uint32_t input, INode* source, uint32_t source_output) override;
  void clear_input_link(uint32_t input) override;
  void connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) override;
  // Rebuilds when dirty (the index is not looked at) and returns the output
  // mesh; during a rebuild, the mesh as it stands.
  void* get_output(uint32_t output) override;
  // Whether an output of about estimated_bytes stays within the mesh
  // budget. When it would not, the output is emptied, the refusal reported
  // (once) and the answer is false: the rebuild builds nothing.
  bool budget_allows(uint64_t estimated_bytes);
  // An output past mesh_output_limit: the output is emptied and the line
  // (what the node would build, the limit) goes to the log and the Errors
  // page, once until a rebuild stays within the limit again.
  void refuse_past_limit(const std::string& line);
  // "CClass 'name' #uid", the producer in a user's line.
  std::string describe();
  // Input 0 ("mesh" of modifiers, "material" of generators) gives the
  // listener; parameters give their holders.
  void* get_input_data(uint32_t input) override;
  // A producer's mesh output is read and tells its changes without
  // recursion (see the top of this file).
  bool follows_input_without_recursion(uint32_t input) override;

  IMeshListener* listener() { return &m_listener; }
  // The same listener as a material calls it (a generator's "material"
  // input).
  IMaterialListener* material_listener() { return &m_listener; }
  CMeshBuilder& output_mesh() { return m_output; }
  uint32_t get_dirty() const { return m_dirty; }
  bool is_rebuilding() const { return m_rebuilding; }

  // ORs bits into the dirty word, then tells the consumers (every one, even
  // when no bit was new: a parameter changed).
  void mark_dirty(uint32_t bits);
  // Calls on_input_changed (output mesh, flags) on every consumer record
  // that is a mesh listener, in connection order. Without flags: the dirty
  // word as it stands. A call made while telling returns at once.
  void tell_consumers();
  void tell_consumers_with(uint32_t flags);

  // The mesh of a source: the source's get_output when its output is typed
  // IMeshListener, null for any other type; the local mesh when unlinked.
  static CMesh* read_mesh_input(const InputLink* link);
  // The material of a source: the address its output delivers when typed
  // as a material output, 0 for any other type; the local value when
  // unlinked.
  static MaterialId read_material_input(const InputLink* link);
  // Whether output i of source is of the given port type.
  static bool output_has_type(INode* source, uint32_t output, const GUID& type);

 protected:
  // The query shared by the node and its listener: IUnknown and INode give
  // the node, the identities the family answers give the listener.
  HRESULT producer_query(REFIID riid, void** out);
  // Whether the family answers riid with the listener.
  virtual bool answers_with_listener(REFIID riid) = 0;
  // The bits a link set or cleared on any input ORs.
  virtual uint32_t link_bits() = 0;
  // The bits a change reported by the source ORs (flags: its dirty word).
  virtual uint32_t source_change_bits(uint32_t flags) = 0;
  // Rebuilds the output mesh (apply or generate); the dirty word is still
  // set while it runs and cleared afterwards.
  virtual void rebuild() = 0;

 private:
  class Listener final : public IMeshListener, public IMaterialListener {
   public:
    explicit Listener(CMeshProducer* owner) : m_owner(owner) {}
    HRESULT QueryInterface(REFIID riid, void** out) override { return m_owner->producer_query(riid, out); }
    LONG AddRef() override { return m_owner->CNodeBase::AddRef(); }
    LONG Release() override { return m_owner->CNodeBase::Release(); }
    void on_input_changed(void* data, uint32_t flags) override;
    size_t get_memory_size() override { return m_owner->m_output.get_memory_size(); }
    // A material's notice carries no change bits of its own.
    void on_material_changed(tessaline::IMaterial*) override { on_input_changed(nullptr, 0); }

   private:
    CMeshProducer* m_owner;
  };

  // The output's channels against the budget, after a rebuild.
  void charge_output();
  // A change that came through a link (a source's notice, a link set or
  // cleared): ORs the bits and tells the consumers that have not heard
  // them yet.
  void take_change(uint32_t bits);
  // Tells the consumers flags; unless forced, a record that has been told
  // all of them is passed over. Producers told on the way are told in turn
  // from an explicit stack (tell_walk).
  void tell(uint32_t flags, bool force);
  // Runs the walk that tell starts; first is its first frame.
  static void tell_walk(CMeshProducer* first, uint32_t flags, bool force);
  // Before a rebuild: the dirty producers this one reads through its mesh
  // inputs, and theirs, rebuilt sources first.
  void rebuild_sources_first();
  // The producer input i reads, when it is dirty and may be rebuilt now.
  CMeshProducer* dirty_mesh_source(uint32_t input);

  Listener m_listener{this};
  CMeshBuilder m_output;
  MeshBudgetRefusal m_budget;
  bool m_refused_in_rebuild = false;
  bool m_past_limit = false;            // the last refusal past the limit was reported
  bool m_past_limit_in_rebuild = false;  // this rebuild was refused past the limit
  uint32_t m_dirty = 0xFFFFFFFFu;
  bool m_telling = false;
  bool m_rebuilding = false;
  // The walk of rebuild_sources_first that last met this producer.
  uint64_t m_rebuild_walk = 0;
};
