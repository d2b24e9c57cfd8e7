#include "mesh/producers/mesh_producer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "mesh/mesh_selection.h"
#include "node/document/binary_scene.h"
#include "node/ports.h"
#include "node/util/long_work.h"
#include "node/util/user_report.h"

// ---------------------------------------------------------------------------
// 1. Output limit and record reading helpers
// ---------------------------------------------------------------------------
namespace {
std::atomic<uint64_t> g_output_limit{kDefaultMeshOutputLimit};

// A walk over a long chain passes the quit checkpoint this often.
constexpr uint32_t kCheckpointSteps = 1024;

// One producer of the tell walk: whom it tells, with what, and how far
// down its records it has come.
struct TellFrame {
  CMeshProducer* producer;
  uint32_t flags;
  bool force;
  size_t next;
};
// Producers are edited, told and built on one thread at a time (the GUI
// thread, in the program), so the walks' state is plain process state.
//
// The walk under way, or null: a producer told during it adds its frame
// here rather than telling its consumers from inside its source's call.
std::vector<TellFrame>* g_tell_walk = nullptr;

// Numbers the walks of rebuild_sources_first, so a producer can tell
// whether the walk under way has met it already.
uint64_t g_rebuild_walks = 0;
}  // namespace

uint64_t mesh_output_limit() { return g_output_limit.load(std::memory_order_relaxed); }
void set_mesh_output_limit(uint64_t limit) { g_output_limit.store(limit, std::memory_order_relaxed); }

bool read_record_words(FILE* file, uint32_t* words, uint32_t n, const char* what) {
  if (!file) return false;
  uint64_t needed = uint64_t{n} * 4;
  uint64_t left = binary_bytes_left(file);
  if (left < needed) {
    std::string reason = std::string("the file ends inside ") + (what ? what : "a record") + " (" +
                         std::to_string(needed) + " bytes needed, " + std::to_string(left) + " left)";
    binary_end_records(file, reason.c_str());
    return false;
  }
  for (uint32_t i = 0; i < n; ++i) {
    unsigned char b[4] = {0, 0, 0, 0};
    if (std::fread(b, 1, 4, file) < 4) {
      // The file could not tell its size and ended after all.
      binary_end_records(file, (std::string("the file ends inside ") + (what ? what : "a record")).c_str());
      return false;
    }
    words[i] = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
               static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  }
  return true;
}

void write_record_words(FILE* file, const uint32_t* words, uint32_t n) {
  if (!file) return;
  for (uint32_t i = 0; i < n; ++i) {
    unsigned char b[4] = {static_cast<unsigned char>(words[i]), static_cast<unsigned char>(words[i] >> 8),
                          static_cast<unsigned char>(words[i] >> 16), static_cast<unsigned char>(words[i] >> 24)};
    std::fwrite(b, 1, 4, file);
  }
}

bool read_record_floats(FILE* file, float* values, uint32_t n, const char* what) {
  std::vector<uint32_t> words(n);
  if (!read_record_words(file, words.data(), n, what)) return false;
  if (n) std::memcpy(values, words.data(), sizeof(float) * n);
  return true;
}

void write_record_floats(FILE* file, const float* values, uint32_t n) {
  std::vector<uint32_t> words(n);
  if (n) std::memcpy(words.data(), values, sizeof(float) * n);
  write_record_words(file, words.data(), n);
}

// ---------------------------------------------------------------------------
// 2. CMeshProducer
// ---------------------------------------------------------------------------

CMeshProducer::CMeshProducer() = default;
CMeshProducer::~CMeshProducer() { mesh_budget::release(this); }

const DescriptorTable& CMeshProducer::outputs() {
  static const DescriptorTable table(nullptr, {port_entry("mesh", "output mesh", IMeshListener::iid())});
  return table;
}

HRESULT CMeshProducer::producer_query(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (query_node_interface(this, riid, out) == S_OK) return S_OK;
  if (answers_with_listener(riid)) {
    // Asked as the material output type (by a material telling its
    // consumers), the listener answers with its material face.
    if (is_equal_guid(riid, IMaterialListener::iid()))
      *out = static_cast<IMaterialListener*>(&m_listener);
    else
      *out = static_cast<IMeshListener*>(&m_listener);
    return S_OK;
  }
  *out = nullptr;
  return E_QUERY_NOINTERFACE;
}

void CMeshProducer::set_input_link(uint32_t input, INode* source, uint32_t source_output) {
  if (InputLink* link = get_input_storage(input)) *link = InputLink{source, nullptr, source_output};
  take_change(link_bits());
}

void CMeshProducer::clear_input_link(uint32_t input) {
  if (InputLink* link = get_input_storage(input)) *link = InputLink{nullptr, nullptr, kNoOutput};
  take_change(link_bits());
}

bool CMeshProducer::follows_input_without_recursion(uint32_t input) {
  const InputLink* link = get_input_storage(input);
  return link && link->source && dynamic_cast<CMeshProducer*>(link->source) != nullptr;
}

void CMeshProducer::connect_output(uint32_t output, INode* consumer, uint32_t consumer_input) {
  OutputLinkArray* links = get_output_links(output);
  if (!links) return;
  connect_output_to_input(this, *links, output, consumer, consumer_input);
  // Only an input typed IMeshInput gives a mesh listener as its port data;
  // any other consumer's data would be called through the wrong interface.
  // Such a record stays (disconnect still finds it) but is never told.
  if (OutputLink* record = links->find(consumer, consumer_input)) {
    PortHandle port = input_port(consumer, consumer_input);
    const AttributeDescriptor* descriptor = port ? port->get_descriptor() : nullptr;
    if (!descriptor || !is_equal_guid(descriptor->type, IMeshInput::iid())) record->consumer_data = nullptr;
  }
}

void* CMeshProducer::get_output(uint32_t) {
  if (m_dirty != 0 && !m_rebuilding) {
    m_rebuilding = true;
    rebuild_sources_first();
    m_refused_in_rebuild = false;
    m_past_limit_in_rebuild = false;
    rebuild();
    if (!m_past_limit_in_rebuild) m_past_limit = false;
    long_work_checkpoint("building a mesh");
    if (!m_refused_in_rebuild) charge_output();
    // Generators build selections sized to what they reserved; consumers
    // that walk a set's clear bits must not run past the mesh.
    if (CMeshSelection* selection = m_output.get_selection()) selection->fit_to_mesh(&m_output);
    m_dirty = 0;
    // Clean again: the next change is news to every consumer.
    if (OutputLinkArray* links = get_output_links(0))
      for (OutputLink& record : *links) record.told = 0;
    m_rebuilding = false;
  }
  return static_cast<CMesh*>(&m_output);
}

CMeshProducer* CMeshProducer::dirty_mesh_source(uint32_t input) {
  const InputLink* link = get_input_storage(input);
  if (!link || !link->source) return nullptr;
  auto* source = dynamic_cast<CMeshProducer*>(link->source);
  if (!source || source->m_dirty == 0 || source->m_rebuilding) return nullptr;
  // Only what read_mesh_input would read.
  if (!output_has_type(link->source, link->source_output, IMeshListener::iid())) return nullptr;
  return source;
}

void CMeshProducer::rebuild_sources_first() {
  // A depth-first walk up the mesh links with an explicit stack; each
  // producer is rebuilt when the walk leaves it, so its sources are clean
  // by then and its own get_output reads them without going further up. A
  // producer that is rebuilding already (this one, or one whose rebuild
  // led here) is not entered: in a loop it gives its output as it stands.
  struct Visit {
    CMeshProducer* producer;
    uint32_t next_input;
  };
  const uint64_t walk = ++g_rebuild_walks;
  m_rebuild_walk = walk;
  std::vector<Visit> stack{{this, 0}};
  uint32_t steps = 0;
  while (!stack.empty()) {
    Visit& visit = stack.back();
    if (visit.next_input < visit.producer->get_input_count()) {
      CMeshProducer* source = visit.producer->dirty_mesh_source(visit.next_input++);
      if (source && source->m_rebuild_walk != walk) {
        source->m_rebuild_walk = walk;
        stack.push_back(Visit{source, 0});
      }
      continue;
    }
    CMeshProducer* done = visit.producer;
    stack.pop_back();
    if (done != this) done->get_output(0);
    if (++steps % kCheckpointSteps == 0) long_work_checkpoint("building a chain of meshes");
  }
}

bool CMeshProducer::budget_allows(uint64_t estimated_bytes) {
  if (mesh_budget::wait_for_room(this, estimated_bytes)) return true;
  m_output.release_channels();
  mesh_budget::release(this);
  m_refused_in_rebuild = true;
  m_budget.refused(describe(), estimated_bytes);
  return false;
}

void CMeshProducer::refuse_past_limit(const std::string& line) {
  m_output.release_channels();
  m_past_limit_in_rebuild = true;
  if (m_past_limit) return;
  m_past_limit = true;
  report_notice("Mesh limit: " + line);
}

void CMeshProducer::charge_output() {
  // Smooth normals left from an earlier draw are the drawing's to charge:
  // it charges them once for the mesh, for as long as the mesh holds them.
  const uint64_t bytes = m_output.get_memory_size() - m_output.get_smooth_normal_memory_size();
  if (mesh_budget::charge(this, bytes)) {
    m_budget.accepted();
    return;
  }
  m_output.release_channels();
  m_budget.refused(describe(), bytes);
}

std::string CMeshProducer::describe() { return node_in_words(this); }

void* CMeshProducer::get_input_data(uint32_t input) {
  if (input == 0 && get_input_storage(0)) return static_cast<IMeshListener*>(&m_listener);
  return CTableNode::get_input_data(input);
}

void CMeshProducer::mark_dirty(uint32_t bits) {
  m_dirty |= bits;
  tell(m_dirty, true);
}

void CMeshProducer::take_change(uint32_t bits) {
  m_dirty |= bits;
  tell(m_dirty, false);
}

void CMeshProducer::tell_consumers() { tell(m_dirty, true); }

void CMeshProducer::tell_consumers_with(uint32_t flags) { tell(flags, true); }

void CMeshProducer::tell(uint32_t flags, bool force) {
  if (m_telling) return;
  OutputLinkArray* links = get_output_links(0);
  if (!links || links->empty()) return;
  m_telling = true;
  if (g_tell_walk) {
    // Told by a source whose walk is under way: the walk tells this one's
    // consumers next, as a recursive call would, from its own stack.
    g_tell_walk->push_back(TellFrame{this, flags, force, 0});
    return;
  }
  tell_walk(this, flags, force);
}

void CMeshProducer::tell_walk(CMeshProducer* first, uint32_t flags, bool force) {
  std::vector<TellFrame> stack{TellFrame{first, flags, force, 0}};
  g_tell_walk = &stack;
  uint32_t steps = 0;
  while (!stack.empty()) {
    TellFrame frame = stack.back();
    // By index and looked up again each time: a consumer may connect or
    // disconnect while it is told.
    OutputLinkArray* links = frame.producer->get_output_links(0);
    if (!links || frame.next >= links->size()) {
      frame.producer->m_telling = false;
      stack.pop_back();
      continue;
    }
    ++stack.back().next;
    OutputLink& record = (*links)[frame.next];
    auto* listener = static_cast<IMeshListener*>(record.consumer_data);
    if (!listener || (!frame.force && (frame.flags & ~record.told) == 0)) continue;
    record.told |= frame.flags;
    // A producer's listener adds its frame to the stack, which is taken
    // next: the order is that of a depth-first walk.
    listener->on_input_changed(static_cast<CMesh*>(&frame.producer->m_output), frame.flags);
    if (++steps % kCheckpointSteps == 0) long_work_checkpoint("telling a chain of meshes of a change");
  }
  g_tell_walk = nullptr;
}

void CMeshProducer::Listener::on_input_changed(void*, uint32_t flags) {
  m_owner->take_change(m_owner->source_change_bits(flags));
}

bool CMeshProducer::output_has_type(INode* source, uint32_t output, const GUID& type) {
  PortHandle port = output_port(source, output);
  const AttributeDescriptor* descriptor = port ? port->get_descriptor() : nullptr;
  return descriptor && is_equal_guid(descriptor->type, type);
}

CMesh* CMeshProducer::read_mesh_input(const InputLink* link) {
  if (!link) return nullptr;
  if (!link->source) return static_cast<CMesh*>(link->local);
  if (!output_has_type(link->source, link->source_output, IMeshListener::iid())) return nullptr;
  return static_cast<CMesh*>(link->source->get_output(link->source_output));
}

MaterialId CMeshProducer::read_material_input(const InputLink* link) {
  if (!link) return 0;
  if (!link->source) return reinterpret_cast<MaterialId>(link->local);
  if (!output_has_type(link->source, link->source_output, material_port_type_id())) return 0;
  return reinterpret_cast<MaterialId>(link->source->get_output(link->source_output));
}
