// Sections:
//   1. Reader registration (which reader a FILE belongs to)
//   2. Fields and header
//   3. Node records and children
//   4. Link section
#include "node/document/binary_scene.h"

#include <cinttypes>
#include <cstring>
#include <sstream>
#include <string>

#include "node/registry/class_registry.h"
#include "node/util/file_helpers.h"
#include "node/util/log.h"
#include "node/util/long_work.h"
#include "node/util/user_report.h"
#include "node/node_iterator.h"
#include "node/document/link_chains.h"
#include "node/document/scene_document.h"
#include "node/typed_links.h"

namespace {

// Head of this thread's stack of readers, linked through m_outer, so for_file can find the read a
// FILE belongs to from hooks that receive only the FILE.
thread_local CBinarySceneReader* t_innermost_reader = nullptr;

std::string uid_text(uint32_t uid) {
  char buffer[32];
  // Hex, then decimal: uid 255 reads "#ff (255)".
  std::snprintf(buffer, sizeof buffer, "#%" PRIx32 " (%" PRIu32 ")", uid, uid);
  return buffer;
}

// One reason the read failed or stopped short, built like a log line and
// reported (logged, and kept for the user's "Errors" page) when it goes.
class ProblemLine {
 public:
  explicit ProblemLine(const std::string& prefix) { m_text << prefix; }
  // The text is reported once, when the temporary goes at the end of the full expression, so a
  // chain of << calls forms one line.
  ~ProblemLine() { report_load_problem(m_text.str()); }
  ProblemLine(const ProblemLine&) = delete;
  ProblemLine& operator=(const ProblemLine&) = delete;
  template <typename T>
  ProblemLine& operator<<(const T& value) {
    m_text << value;
    return *this;
  }

 private:
  std::ostringstream m_text;
};

// A problem line of the read of document: "Binary scene <its name>: ...".
ProblemLine problem(CSceneDocument* document) {
  std::string prefix = "Binary scene";
  // A document without a name of its own answers its class name.
  const char* name = document ? document->get_name() : nullptr;
  if (name && *name && std::strcmp(name, document->get_class_name()) != 0) prefix = prefix + " " + name;
  return ProblemLine(prefix + ": ");
}

// Restores the nesting depth on every way out of read_children.
struct DepthGuard {
  explicit DepthGuard(uint32_t& depth) : depth(depth) { ++depth; }
  ~DepthGuard() { --depth; }
  uint32_t& depth;
};

}  // namespace

// ---------------------------------------------------------------------------
// 1. Reader registration
// ---------------------------------------------------------------------------

CBinarySceneReader::CBinarySceneReader(CSceneDocument* document, FILE* file)
    : m_document(document), m_file(file), m_outer(t_innermost_reader) {
  // Registers this reader as the innermost; the previous one stays in m_outer for the destructor
  // to restore.
  t_innermost_reader = this;
  // The size is taken once and remaining() measures against it; a negative size makes remaining()
  // answer UINT64_MAX.
  if (m_file) m_file_size = file_length(m_file);
}

CBinarySceneReader::~CBinarySceneReader() {
  // Readers nest strictly (each lives on its caller's stack).
  if (t_innermost_reader == this) t_innermost_reader = m_outer;
}

CBinarySceneReader* CBinarySceneReader::for_file(FILE* file) {
  // Searched from the innermost reader outward, so if two reads share one FILE the inner one wins.
  for (CBinarySceneReader* reader = t_innermost_reader; reader; reader = reader->m_outer)
    if (reader->m_file == file) return reader;
  return nullptr;
}

void read_binary_scene(CSceneDocument* document, FILE* file) {
  if (!document || !file) return;
  // The reader registers on construction and unregisters when this scope ends, so the hooks called
  // during read() can find it.
  CBinarySceneReader reader(document, file);
  reader.read();
}

bool read_binary_children(INode* group_node, FILE* file) {
  // The child count comes from the reader, so this works only from a read_binary that is called
  // during a read of the same FILE.
  CBinarySceneReader* reader = file ? CBinarySceneReader::for_file(file) : nullptr;
  if (!reader) {
    log_line() << "Child records can only be read during a binary scene read.";
    return false;
  }
  return reader->read_children(group_node);
}

// ---------------------------------------------------------------------------
// 2. Fields and header
// ---------------------------------------------------------------------------

CBinarySceneReader::Got CBinarySceneReader::read_field(uint32_t field, uint32_t* value) {
  // Bytes are little-endian, and a width under 4 leaves the high bytes zero: width 2 with bytes 34
  // 12 gives 0x1234.
  unsigned char bytes[4] = {0, 0, 0, 0};
  uint32_t width = m_widths[field];
  size_t got = std::fread(bytes, 1, width, m_file);
  // kNothing only when no byte came, a clean end at a field boundary; kPartial leaves *value
  // untouched.
  if (got == 0) return Got::kNothing;
  if (got < width) return Got::kPartial;
  *value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return Got::kValue;
}

uint64_t CBinarySceneReader::remaining() const {
  long position = std::ftell(m_file);
  // UINT64_MAX stands for an unknown size; callers skip their size checks on it.
  if (m_file_size < 0 || position < 0) return UINT64_MAX;
  return position >= m_file_size ? 0 : static_cast<uint64_t>(m_file_size - position);
}

void CBinarySceneReader::fail() { m_failed = true; }

void CBinarySceneReader::report(const std::string& what) const { problem(m_document) << what; }

bool CBinarySceneReader::read_header() {
  unsigned char header[8];
  size_t got = std::fread(header, 1, 4, m_file);
  if (got < 4) {
    problem(m_document) << "the file is too short for its header (" << got << " bytes).";
    return false;
  }
  if (std::memcmp(header, "MRDL", 4) != 0) {
    problem(m_document) << "the file does not begin with \"MRDL\": it is not a binary scene.";
    return false;
  }
  if (std::fread(header + 4, 1, 4, m_file) < 4) {
    problem(m_document) << "the file ends inside its header.";
    return false;
  }
  // Version and flags are each 16-bit little-endian.
  uint32_t version = header[4] | header[5] << 8;
  uint32_t flags = header[6] | header[7] << 8;
  if (version != 2) {
    problem(m_document) << "version " << version << " is not supported (only version 2 is).";
    return false;
  }
  // With nonzero flags a 12-byte table follows: eight width bytes, then a four-byte little-endian
  // end marker.
  if (flags == 0) return true;  // the default widths and end marker stay

  unsigned char table[12];
  if (std::fread(table, 1, sizeof table, m_file) < sizeof table) {
    problem(m_document) << "the file ends inside its field-width table.";
    return false;
  }
  for (uint32_t i = 0; i < 8; ++i) m_widths[i] = table[i];
  // Widths of 1 to 4 keep read_field within its four-byte buffer.
  for (uint32_t i = 0; i <= kLinkCount; ++i) {
    if (m_widths[i] < 1 || m_widths[i] > 4) {
      problem(m_document) << "field width " << i << " is " << m_widths[i] << "; widths must be 1 to 4.";
      return false;
    }
  }
  m_end_marker = static_cast<uint32_t>(table[8]) | static_cast<uint32_t>(table[9]) << 8 |
                 static_cast<uint32_t>(table[10]) << 16 | static_cast<uint32_t>(table[11]) << 24;
  return true;
}

// ---------------------------------------------------------------------------
// 3. Node records and children
// ---------------------------------------------------------------------------

void CBinarySceneReader::read() {
  if (!m_document || !m_file || !read_header()) return;

  // The scene is created and added to the document first; every top-level record becomes its
  // child.
  INode* scene = g_class_registry.create_by_key(default_view::kSceneClassKey);
  if (!scene) {
    problem(m_document) << "failed to create the scene (class " << default_view::kSceneClassKey << ").";
    return;
  }
  scene->AddRef();
  m_document->add_child(scene);
  INodeGroup* scene_group = node_group_of(scene);
  scene->Release();  // the document holds it now
  if (!scene_group) {
    problem(m_document) << "the scene class has no node group.";
    return;
  }

  for (;;) {
    // Kept for the problem line that names where an unknown code stood.
    const long record_start = std::ftell(m_file);
    uint32_t code = 0;
    Got got = read_field(kCode, &code);
    if (got == Got::kNothing) {
      problem(m_document) << "the node records end without an end marker.";
      break;
    }
    if (got == Got::kPartial) {
      problem(m_document) << "the file ends inside a record code.";
      break;
    }
    // The end marker is compared before the rest of the header is read; it closes the node
    // records, and the link section follows.
    if (code == m_end_marker) break;

    uint32_t reserved = 0, child_count = 0, uid = 0;
    if (read_field(kReserved, &reserved) != Got::kValue ||
        read_field(kChildCount, &child_count) != Got::kValue || read_field(kUid, &uid) != Got::kValue) {
      problem(m_document) << "the file ends inside the header of a record with code "
                 << static_cast<int32_t>(code) << ".";
      break;
    }
    // Remembered for read_children, which a group class's read_binary may call while its body is
    // read.
    m_last_child_count = child_count;

    INode* node = g_class_registry.create_by_key(code);
    if (!node) {
      log_line() << "Failed to create node with code: " << static_cast<int32_t>(code);
      problem(m_document) << "the record at byte " << record_start << " has the code " << static_cast<int32_t>(code)
                          << ", which names no class; the read stops there.";
      return;  // no link section, no default view
    }
    node->AddRef();
    // The UID is set before read_binary, so problem lines from read_children already name the
    // group by its UID from the file.
    node->set_uid(uid);
    m_document->note_uid_from_text(uid);
    node->read_binary(m_file);
    scene_group->add_child(node);
    node->Release();
    // A checkpoint runs after each record. m_failed, set by fail(), stops the read with no link
    // section, while an ended record list or file still goes on to resolve links.
    long_work_checkpoint("reading a document");
    if (m_failed) return;
    if (m_ended || std::feof(m_file) || std::ferror(m_file)) {
      // m_ended means the end was already reported, so only an unexplained end of file gets a line
      // here.
      if (!m_ended)
        problem(m_document) << "the file ends inside the body of node " << uid_text(uid) << ".";
      break;
    }
  }

  // Links are resolved only after every node exists, because they name consumers by UID.
  resolve_links();
  check_link_chains(m_document);
  m_document->create_default_view();
}

bool CBinarySceneReader::read_children(INode* group_node) {
  if (stopped()) return false;
  INodeGroup* group = node_group_of(group_node);
  if (!group) return false;
  // The count comes from the header of the record whose read_binary called this; zero children is
  // success with nothing read.
  uint32_t count = m_last_child_count;
  if (count == 0) return true;

  // Each level recurses through a child's read_binary, so the depth is bounded; DepthGuard below
  // restores m_depth on every return.
  if (m_depth >= kMaxNesting) {
    problem(m_document) << "children nested deeper than " << kMaxNesting << " levels.";
    fail();
    return false;
  }
  // More children than the rest of the file can hold: the file ends inside
  // them (a cut file and a hostile count look the same).
  uint64_t header_bytes = m_widths[kCode] + m_widths[kReserved] + m_widths[kChildCount] + m_widths[kUid];
  uint64_t available = remaining();
  if (available != UINT64_MAX && count > available / header_bytes) {
    problem(m_document) << "node " << uid_text(group_node->get_uid()) << " announces " << count
               << " children, more than the rest of the file can hold.";
    // m_ended rather than fail(): the top-level loop stops at this record but still resolves the
    // links of the nodes read.
    m_ended = true;
    return false;
  }

  DepthGuard depth(m_depth);
  for (uint32_t i = 0; i < count; ++i) {
    // Reset before each child so that a failed header leaves no stale count behind.
    m_last_child_count = 0;
    uint32_t code = 0;
    Got got = read_field(kCode, &code);
    if (got != Got::kValue) {
      problem(m_document) << "the file ends where child " << i << " of node "
                 << uid_text(group_node->get_uid()) << " was announced.";
      m_ended = true;
      return false;
    }
    // Unlike the top level, an end marker here is a structural error: fail() stops the read with
    // no link section.
    if (code == m_end_marker) {
      problem(m_document) << "an end marker stands where child " << i << " of node "
                 << uid_text(group_node->get_uid()) << " was announced.";
      fail();
      return false;
    }
    uint32_t reserved = 0, child_count = 0, uid = 0;
    if (read_field(kReserved, &reserved) != Got::kValue ||
        read_field(kChildCount, &child_count) != Got::kValue || read_field(kUid, &uid) != Got::kValue) {
      problem(m_document) << "the file ends inside the header of a child of node "
                 << uid_text(group_node->get_uid()) << ".";
      m_ended = true;
      return false;
    }
    m_last_child_count = child_count;
    INode* child = g_class_registry.create_by_key(code);
    if (!child) {
      log_line() << "Failed to create node with code: " << static_cast<int32_t>(code);
      problem(m_document) << "child " << i << " of node " << uid_text(group_node->get_uid()) << " has the code "
                          << static_cast<int32_t>(code) << ", which names no class; the read stops there.";
      fail();
      return false;
    }
    child->AddRef();
    child->set_uid(uid);  // before the body, as for top-level records
    m_document->note_uid_from_text(uid);
    child->read_binary(m_file);
    group->add_child(child);
    child->Release();
    long_work_checkpoint("reading a document");
    if (stopped()) return false;
    if (std::feof(m_file) || std::ferror(m_file)) {
      problem(m_document) << "the file ends inside the body of node " << uid_text(uid) << ".";
      m_ended = true;
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// 4. Link section
// ---------------------------------------------------------------------------

void CBinarySceneReader::resolve_links() {
  // Each link is a consumer UID and an input port: widths 4 and 2 make 6 bytes per link.
  const uint64_t link_bytes = m_widths[kUid] + m_widths[kPort];
  for (;;) {
    uint32_t uid = 0, outputs = 0;
    Got got = read_field(kUid, &uid);
    // The link section may end cleanly before any node record: no more bytes ends it without a
    // problem.
    if (got == Got::kNothing) return;
    if (got == Got::kPartial || read_field(kPort, &outputs) != Got::kValue) {
      problem(m_document) << "the file ends inside a link record.";
      return;
    }
    uint64_t available = remaining();
    // Each announced output needs at least its link-count field, so counts above remaining bytes
    // divided by that width are refused.
    if (available != UINT64_MAX && outputs > available / m_widths[kLinkCount]) {
      problem(m_document) << "node " << uid_text(uid) << " announces " << outputs
                 << " linked outputs, more than the rest of the file can hold.";
      return;
    }

    // The node's line is logged lazily: it is flushed before the first consumer line, before a
    // problem, or after its outputs.
    INode* node = m_document->find_node_by_uid(uid);
    std::string line = "finding node " + uid_text(uid);
    if (node) {
      line += " ... found. Is of type: ";
      line += node->get_class_name();
      line += ".";
    } else {
      line += " ... not found.";
    }

    for (uint32_t output = 0; output < outputs; ++output) {
      uint32_t links = 0;
      // whole turns false on a short field; the remaining links of this output are skipped, and a
      // problem line ends the section.
      bool whole = read_field(kLinkCount, &links) == Got::kValue;
      available = remaining();
      if (whole && available != UINT64_MAX && links > available / link_bytes) {
        if (!line.empty()) log_line() << line;
        problem(m_document) << "output " << output << " of node " << uid_text(uid) << " announces "
                   << links << " links, more than the rest of the file can hold.";
        return;
      }
      for (uint32_t link = 0; whole && link < links; ++link) {
        uint32_t consumer_uid = 0, input = 0;
        if (read_field(kUid, &consumer_uid) != Got::kValue) {
          whole = false;
          break;
        }
        INode* consumer = nullptr;
        // A consumer line is started only when the producing node exists, and the previous line is
        // flushed first.
        if (node) {
          if (!line.empty()) log_line() << line;
          line = "     Finding target " + uid_text(consumer_uid);
          consumer = m_document->find_node_by_uid(consumer_uid);
        }
        if (read_field(kPort, &input) != Got::kValue) {
          whole = false;
          break;
        }
        if (!node) continue;  // the links of a missing node are read and dropped
        if (!consumer) {
          line += " ... not found.";
        } else {
          line += " ... found. Is of type: ";
          line += consumer->get_class_name();
          line += ".";
          // The file says nothing of the ports' types: a link the input does
          // not accept is refused with its own line after this one, which
          // the "Errors" page shows too.
          if (!link_accepted(node, output, consumer, input)) {
            log_line() << line;
            // Cleared so the next flush does not log the same line again.
            line.clear();
          }
          // Called for accepted and refused links alike; link_accepted only decides when the line
          // is logged.
          connect_typed_link(node, output, consumer, input);
        }
      }
      if (!whole) {
        if (!line.empty()) log_line() << line;
        problem(m_document) << "the file ends inside the links of node " << uid_text(uid) << ".";
        return;
      }
    }
    if (!line.empty()) log_line() << line;
    // One checkpoint per node's link record.
    long_work_checkpoint("linking the nodes of a document");
  }
}
