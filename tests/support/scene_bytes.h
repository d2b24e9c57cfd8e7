// SceneBytes: a small writer of binary ".3d" scene files for tests.
//
//   SceneBytes bytes;                                  // "MRDL", version 2, default widths
//   bytes.record(kCubeKey, 0, 7, "box").u32(2).u32(3).u32(4).end();
//   bytes.links(7, {{{9, 0}}});                         // output 0 of 7 -> input 0 of 9
//
// record writes a record header (code, reserved, child count, UID) and the
// base node record (an identity word and the name with its NUL); the
// class's own fields follow with u32, f32 or raw.
//
//   CSceneDocument* document = read_scene_bytes(bytes.bytes());  // one reference, the caller's
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "node/document/binary_scene.h"
#include "node/document/scene_document.h"

class SceneBytes {
 public:
  // Version 2; flags 0 (default widths) unless a width table is given.
  explicit SceneBytes(std::vector<uint8_t> table = {},
                      uint32_t marker = CBinarySceneReader::kDefaultEndMarker, uint16_t version = 2)
      : m_marker(marker) {
    raw({'M', 'R', 'D', 'L'});
    put(version, 2);
    put(table.empty() ? 0 : 1, 2);
    if (!table.empty()) {
      for (uint8_t w : table) m_bytes.push_back(w);
      put(marker, 4);
      for (int i = 0; i < 8; ++i) m_widths[i] = table[i];
    }
  }

  SceneBytes& record(uint32_t code, uint32_t children, uint32_t uid, const char* name = "") {
    field(0, code);
    field(2, 0);
    field(3, children);
    field(1, uid);
    put(0x11223344, 4);  // identity word, skipped by the reader
    for (const char* p = name; *p; ++p) m_bytes.push_back(static_cast<uint8_t>(*p));
    m_bytes.push_back(0);
    return *this;
  }
  SceneBytes& end() {
    field(0, m_marker);
    return *this;
  }
  // One link entry: node uid, then per output a list of {consumer, input}.
  SceneBytes& links(uint32_t uid, const std::vector<std::vector<std::pair<uint32_t, uint32_t>>>& outputs) {
    field(1, uid);
    field(4, static_cast<uint32_t>(outputs.size()));
    for (const auto& output : outputs) {
      field(5, static_cast<uint32_t>(output.size()));
      for (const auto& [consumer, input] : output) {
        field(1, consumer);
        field(4, input);
      }
    }
    return *this;
  }
  SceneBytes& field(int kind, uint32_t value) {
    put(value, m_widths[kind]);
    return *this;
  }
  SceneBytes& raw(std::vector<uint8_t> bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // Record body fields, 4 bytes little-endian each.
  SceneBytes& u32(uint32_t value) {
    put(value, 4);
    return *this;
  }
  SceneBytes& f32(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    put(bits, 4);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return m_bytes; }

 private:
  void put(uint32_t value, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }

  uint32_t m_widths[8] = {4, 4, 4, 4, 4, 4, 0, 0};
  uint32_t m_marker;
  std::vector<uint8_t> m_bytes;
};

// Reads the bytes as a binary scene file into a new document, through a
// real file as documents are read in use. The caller holds the one
// reference.
inline CSceneDocument* read_scene_bytes(const std::vector<uint8_t>& bytes) {
  FILE* file = std::tmpfile();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  auto* document = new CSceneDocument;
  document->AddRef();
  document->read_binary(file);
  std::fclose(file);
  return document;
}
