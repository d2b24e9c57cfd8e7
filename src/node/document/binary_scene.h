// The binary ".3d" scene form (read only).
//
// Layout, little-endian, fields narrower than 4 bytes read into a zeroed
// 32-bit value:
//   "MRDL", u16 version (2), u16 flags,
//   [flags != 0: 8 field widths, u32 end marker]   else widths 4, 0xD00FDAAB
//   node records: code (w0), reserved (w2), child count (w3), UID (w1), body
//     (the node's own INode::read_binary; a group's body ends with its child
//     records, read by read_binary_children)
//   end marker (in the code field alone)
//   link records to the end of the file: node UID (w1), output count (w4),
//     per output: link count (w5), per link: consumer UID (w1), input (w4)
//
// The width table's entries 0 to 5 must be 1 to 4 (6 and 7 are unused).
// Nesting is bounded to kMaxNesting levels of children. A record that
// cannot be read (unknown code, end marker where a child was announced,
// nesting too deep) ends the whole read with a log line: no link section,
// no default view, and the nodes read so far stay. A file that ends inside
// the records, or announces more children than its remaining bytes can
// hold, ends the records there with a log line; the default view is still
// made. Link counts are checked against the remaining bytes too. Every such
// line (and a file that is not a binary scene at all) is also a load
// problem (node/util/user_report.h): the shell shows it to the user. A link
// whose input does not accept the output is refused with a load notice
// (node/typed_links.h), and once the links are made the document's chains
// of links are checked (node/document/link_chains.h).
//
//   CBinarySceneReader reader(document, file);   // the file, opened "rb"
//   reader.read();                                // what INode::read_binary does
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class CSceneDocument;
class INode;

class CBinarySceneReader {
 public:
  static constexpr uint32_t kDefaultEndMarker = 0xD00FDAABu;
  static constexpr uint32_t kMaxNesting = 256;

  // Field kinds, the indices of the width table.
  enum Field : uint32_t { kCode = 0, kUid = 1, kReserved = 2, kChildCount = 3, kPort = 4, kLinkCount = 5 };

  // Makes the reader the one that read_binary_children finds for file until
  // it is destroyed.
  CBinarySceneReader(CSceneDocument* document, FILE* file);
  ~CBinarySceneReader();
  CBinarySceneReader(const CBinarySceneReader&) = delete;
  CBinarySceneReader& operator=(const CBinarySceneReader&) = delete;

  // Reads the whole file into the document: header, a CScene holding every
  // top-level node, the link section and the default view.
  void read();
  // The child records that the last record header announced, added to the
  // node's group. False when the node has no group or the children could
  // not all be read.
  bool read_children(INode* group_node);
  // The link section, to the end of the file.
  void resolve_links();

  // The reader of a file being read on this thread, or null.
  static CBinarySceneReader* for_file(FILE* file);

  // Hooks for a record body (see the free functions below).
  uint64_t bytes_left() const { return remaining(); }
  // Reports why the read failed or stopped short: logged as
  // "Binary scene <document name>: what" and kept among the load problems
  // (node/util/user_report.h) for the user.
  void report(const std::string& what) const;
  void end_records() { m_ended = true; }
  void end_whole_read() { m_failed = true; }

  // A record ended the whole read.
  bool failed() const { return m_failed; }
  uint32_t width(uint32_t field) const { return m_widths[field]; }
  uint32_t end_marker() const { return m_end_marker; }
  uint32_t last_child_count() const { return m_last_child_count; }

 private:
  enum class Got { kValue, kNothing, kPartial };
  Got read_field(uint32_t field, uint32_t* value);
  bool read_header();
  // Bytes between the file position and its end (a large number when the
  // file cannot tell).
  uint64_t remaining() const;
  void fail();
  bool stopped() const { return m_failed || m_ended; }

  CSceneDocument* m_document;
  FILE* m_file;
  uint32_t m_widths[8] = {4, 4, 4, 4, 4, 4, 0, 0};
  uint32_t m_end_marker = kDefaultEndMarker;
  uint32_t m_last_child_count = 0;
  uint32_t m_depth = 0;
  int64_t m_file_size = -1;
  bool m_failed = false;  // a record ended the whole read
  bool m_ended = false;   // the file ended inside the records
  CBinarySceneReader* m_outer = nullptr;
  FILE* m_outer_file = nullptr;
};

// CSceneDocument::read_binary: reads file into the document.
void read_binary_scene(CSceneDocument* document, FILE* file);

// Called by group classes from their INode::read_binary: reads the child
// records that follow their body through the reader of file. False when no
// binary scene read is under way on file, the node has no INodeGroup, or
// the children could not all be read.
bool read_binary_children(INode* group_node, FILE* file);

// Hooks for a class's INode::read_binary, reached through the open file as
// read_binary_children is. They let a record body check a count it read
// against what the file still holds before it reads or allocates anything.
//
// The bytes between the file position and the end of the file (of the
// reader's file when a scene read is under way; otherwise measured on the
// file itself; UINT64_MAX when the file cannot tell).
uint64_t binary_bytes_left(FILE* file);
// Ends the node records here, as a file cut inside them does: the reason is
// logged, the nodes read so far stay, links are resolved and the default
// view is made.
void binary_end_records(FILE* file, const char* reason);
// Ends the whole read, as an unknown record code does: the reason is
// logged, no link section is read and no default view is made.
void binary_end_whole_read(FILE* file, const char* reason);
