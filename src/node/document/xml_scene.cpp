// Sections:
//   1. The error record
//   2. The nesting scan (follows TinyXML 2.6's parser step by step)
//   3. Parsing a text
//   4. First pass: nodes and values
//   5. Second pass: links
//   6. Loading a document
//   7. Writing
#include "node/document/xml_scene.h"

#include <tinyxml.h>

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <typeinfo>
#include <unordered_set>
#include <utility>
#include <vector>

#include "node/values/attribute_text_hook.h"
#include "node/values/document_value_hook.h"
#include "node/registry/class_registry.h"
#include "node/document/base_redirect.h"
#include "node/document/own_base_hook.h"
#include "node/document/document_interface.h"
#include "node/document/file_references.h"
#include "node/document/link_chains.h"
#include "node/util/log.h"
#include "node/util/long_work.h"
#include "node/util/user_report.h"
#include "node/node_iterator.h"
#include "node/document/resource_fetcher.h"
#include "node/document/scene_document.h"
#include "node/util/text_helpers.h"
#include "node/values/value_text.h"
#include "platform/crt.h"
#include "platform/utf8.h"

// ---------------------------------------------------------------------------
// 1. The error record
// ---------------------------------------------------------------------------
namespace {
XmlErrorRecord& error_record() {
  static XmlErrorRecord record;
  return record;
}

void set_xml_error(int id, const std::string& description) {
  error_record().error = true;
  error_record().id = id;
  error_record().description = description;
}
}  // namespace

const XmlErrorRecord& get_xml_error() { return error_record(); }
const char* get_xml_error_description() { return error_record().description.c_str(); }
void clear_xml_error() { error_record() = XmlErrorRecord{}; }

// ---------------------------------------------------------------------------
// 2. The nesting scan
//
// TinyXML parses an element inside the parse of its parent, so a deep text
// exhausts the stack. The scan below walks a text the way TinyXML's parser
// walks it (the same decisions on the same bytes: white space, names,
// quoted and unquoted attribute values, entities, multi-byte characters in
// UTF-8 mode, comments, CDATA, declarations, unknown tags, end tags) and
// counts open elements, without building anything and without recursing
// past the limit. Where TinyXML would report an error the scan may simply
// go on: TinyXML stops there, so whatever the scan counts afterwards can
// only make it refuse a text that fails anyway.
// ---------------------------------------------------------------------------
namespace {

// Bytes of a UTF-8 sequence by its lead byte, as TinyXML counts them
// (invalid leads count 1).
int utf8_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

// The bytes NestingScan::skip_plain stops at: NUL, '&', in UTF-8 mode the
// lead bytes of multi-byte sequences, and the end text's first byte. The
// tables for the quotes that end attribute values are made beforehand
// (index 0), the end byte of other texts is tested apart (index 1).
struct StopTable {
  bool stop[256];
};
constexpr StopTable make_stops(bool utf8, char end_first) {
  StopTable table{};
  table.stop[0] = true;
  table.stop[static_cast<unsigned char>('&')] = true;
  table.stop[static_cast<unsigned char>(end_first)] = true;
  if (utf8)
    for (int u = 0xC2; u <= 0xF4; ++u) table.stop[u] = true;
  return table;
}
// By UTF-8 mode: ending at ''', ending at '"', ending elsewhere.
constexpr StopTable kStops[2][3] = {{make_stops(false, '\''), make_stops(false, '"'), make_stops(false, 0)},
                                     {make_stops(true, '\''), make_stops(true, '"'), make_stops(true, 0)}};

// ASCII white space and name bytes as the scan classifies them: white as
// is_white, a name byte a letter, a digit, '_', '-', '.' or ':'. Above
// ASCII, is_white asks the locale and a name takes every byte from 127 up.
struct ByteClasses {
  bool white[128];
  bool name[128];
};
constexpr ByteClasses make_byte_classes() {
  ByteClasses classes{};
  for (int c = '\t'; c <= '\r'; ++c) classes.white[c] = true;
  classes.white[static_cast<int>(' ')] = true;
  for (int c = 0; c < 128; ++c)
    classes.name[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-' || c == '.' || c == ':';
  return classes;
}
constexpr ByteClasses kByteClasses = make_byte_classes();

class NestingScan {
 public:
  // utf8: the parse is told the text is UTF-8, so neither a byte order
  // mark nor a declaration decides.
  NestingScan(uint32_t stop_after, bool utf8)
      : m_stop_after(stop_after), m_utf8(utf8), m_encoding_known(utf8) {}

  uint32_t run(const char* p) {
    if (!p || !*p) return 0;
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    if (u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) m_utf8 = true;
    p = skip_white(p);
    while (!m_too_deep && p && *p) {
      Kind kind = identify(p);
      if (kind == Kind::kNone) break;
      if (kind == Kind::kDeclaration) {
        std::string encoding;
        p = parse_declaration(p, &encoding);
        if (!m_encoding_known) {
          m_encoding_known = true;
          m_utf8 = m_utf8 || encoding.empty() || starts_with(encoding.c_str(), "UTF-8", true) ||
                   starts_with(encoding.c_str(), "UTF8", true);
        }
      } else {
        p = parse_node(kind, p);
      }
      p = skip_white(p);
    }
    return m_too_deep ? m_stop_after + 1 : m_max;
  }

 private:
  enum class Kind { kNone, kDeclaration, kComment, kCData, kUnknown, kElement };

  // The character classes of the "C" locale the program runs in, without
  // a library call per byte for ASCII.
  static bool is_white(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u < 128) return u == ' ' || (u >= '\t' && u <= '\r');
    return std::isspace(u) != 0;
  }
  static bool is_alpha(unsigned char c) {
    return c < 127 ? ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') : true;
  }
  static char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

  static bool starts_with(const char* p, const char* tag, bool ignore_case) {
    if (!p || !*p) return false;
    while (*p && *tag && (ignore_case ? lower(*p) == lower(*tag) : *p == *tag)) ++p, ++tag;
    return *tag == 0;
  }

  const char* skip_white(const char* p) const {
    if (!p || !*p) return nullptr;
    for (;;) {
      const auto u = static_cast<unsigned char>(*p);
      if (u < 128) {
        if (!kByteClasses.white[u]) break;  // NUL among them
        ++p;
        continue;
      }
      // In UTF-8 mode the byte order mark and the two non-characters
      // U+FFFE and U+FFFF count as white space.
      const auto* b = reinterpret_cast<const unsigned char*>(p);
      if (m_utf8 && u == 0xEF &&
          ((b[1] == 0xBB && b[2] == 0xBF) || (b[1] == 0xBF && (b[2] == 0xBE || b[2] == 0xBF)))) {
        p += 3;
        continue;
      }
      if (!is_white(*p)) break;
      ++p;
    }
    return p;
  }

  // An entity at p (p[0] is '&'); the decoded byte, when wanted, goes to out.
  static const char* entity(const char* p, std::string* out) {
    if (p[1] == '#' && p[2]) {
      bool hex = p[2] == 'x';
      if (hex && !p[3]) return nullptr;
      const char* semicolon = std::strchr(p + (hex ? 3 : 2), ';');
      if (!semicolon) return nullptr;
      uint32_t code = 0, scale = 1;
      // The digits are read backwards from the ';' up to the nearest 'x'
      // (or '#'), as TinyXML reads them.
      for (const char* q = semicolon - 1; *q != (hex ? 'x' : '#'); --q) {
        uint32_t digit;
        if (*q >= '0' && *q <= '9') {
          digit = static_cast<uint32_t>(*q - '0');
        } else if (hex && *q >= 'a' && *q <= 'f') {
          digit = static_cast<uint32_t>(*q - 'a' + 10);
        } else if (hex && *q >= 'A' && *q <= 'F') {
          digit = static_cast<uint32_t>(*q - 'A' + 10);
        } else {
          return nullptr;
        }
        code += scale * digit;
        scale *= hex ? 16 : 10;
      }
      if (out) out->push_back(static_cast<char>(code));
      return semicolon + 1;
    }
    static const struct {
      const char* text;
      size_t length;
      char value;
    } kNamed[] = {
        {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}};
    for (const auto& named : kNamed) {
      if (std::strncmp(named.text, p, named.length) == 0) {
        if (out) out->push_back(named.value);
        return p + named.length;
      }
    }
    return p + 1;  // an unknown entity: TinyXML steps over the '&' and keeps nothing of it
  }

  const char* next_char(const char* p, std::string* out) const {
    int length = m_utf8 ? utf8_length(static_cast<unsigned char>(*p)) : 1;
    if (length == 1) {
      if (*p == '&') return entity(p, out);
      if (out) out->push_back(*p);
      return p + 1;
    }
    // TinyXML steps over the whole sequence even when it holds a NUL; the
    // padding after the text keeps that inside the buffer.
    if (out) out->push_back('?');
    return p + length;
  }

  // Steps over the bytes that next_char would take one at a time as plain
  // single-byte characters (no entity, no multi-byte lead, no NUL) and that
  // cannot start the end text.
  const char* skip_plain(const char* p, char end_first) const {
    const StopTable* tables = kStops[m_utf8 ? 1 : 0];
    if (end_first == '\'' || end_first == '"') {
      const bool* stops = tables[end_first == '"' ? 1 : 0].stop;
      while (!stops[static_cast<unsigned char>(*p)]) ++p;
      return p;
    }
    const bool* stops = tables[2].stop;
    while (!stops[static_cast<unsigned char>(*p)] && *p != end_first) ++p;
    return p;
  }


  const char* read_text(const char* p, const char* end, bool trim, std::string* out) const {
    if (!out) {
      // Without an output, white space and plain characters alike step by
      // one byte, trimmed or not.
      if (trim) p = skip_white(p);
      while (p && *p) {
        p = skip_plain(p, end[0]);
        if (!*p || starts_with(p, end, false)) break;
        p = is_white(*p) ? p + 1 : next_char(p, nullptr);
      }
    } else if (!trim) {
      while (p && *p && !starts_with(p, end, false)) p = next_char(p, out);
    } else {
      p = skip_white(p);
      while (p && *p && !starts_with(p, end, false)) p = is_white(*p) ? p + 1 : next_char(p, nullptr);
    }
    if (p) p += std::strlen(end);
    return p;
  }

  // read_text (p, the quote, untrimmed, no output) for a quoted attribute
  // value, most of whose bytes one table lookup each decides.
  const char* skip_quoted(const char* p, char quote) const {
    const bool* stops = kStops[m_utf8 ? 1 : 0][quote == '"' ? 1 : 0].stop;
    for (;;) {
      while (!stops[static_cast<unsigned char>(*p)]) ++p;
      if (!*p || *p == quote) return p + 1;
      p = is_white(*p) ? p + 1 : next_char(p, nullptr);
      if (!p) return nullptr;
    }
  }

  static const char* read_name(const char* p, std::string* name) {
    if (!p || !*p || !(is_alpha(static_cast<unsigned char>(*p)) || *p == '_')) return nullptr;
    const char* start = p;
    for (;; ++p) {
      const auto u = static_cast<unsigned char>(*p);
      if (u < 127 && !kByteClasses.name[u]) break;  // every byte from 127 up is a name byte; NUL ends
    }
    if (name) name->assign(start, static_cast<size_t>(p - start));
    return p;
  }

  Kind identify(const char* p) const {
    p = skip_white(p);
    if (!p || *p != '<') return Kind::kNone;
    if (starts_with(p, "<?xml", true)) return Kind::kDeclaration;
    if (starts_with(p, "<!--", false)) return Kind::kComment;
    if (starts_with(p, "<![CDATA[", false)) return Kind::kCData;
    if (starts_with(p, "<!", false)) return Kind::kUnknown;
    if (is_alpha(static_cast<unsigned char>(p[1])) || p[1] == '_') return Kind::kElement;
    return Kind::kUnknown;
  }

  const char* parse_node(Kind kind, const char* p) {
    switch (kind) {
      case Kind::kDeclaration:
        return parse_declaration(p, nullptr);
      case Kind::kComment:
        return parse_comment(p);
      case Kind::kCData:
        return parse_cdata(p);
      case Kind::kUnknown:
        return parse_unknown(p);
      case Kind::kElement:
        return parse_element(p);
      case Kind::kNone:
        break;
    }
    return nullptr;
  }

  const char* parse_attribute(const char* p, std::string* value) const {
    p = skip_white(p);
    if (!p) return nullptr;
    p = read_name(p, nullptr);
    if (!p || !*p) return nullptr;
    p = skip_white(p);
    if (!p || *p != '=') return nullptr;
    p = skip_white(p + 1);
    if (!p) return nullptr;
    if (*p == '\'' || *p == '"') {
      if (!value) return skip_quoted(p + 1, *p);
      return read_text(p + 1, *p == '"' ? "\"" : "'", false, value);
    }
    while (*p && !is_white(*p) && *p != '/' && *p != '>') {
      if (*p == '\'' || *p == '"') return nullptr;
      if (value) value->push_back(*p);
      ++p;
    }
    return p;
  }

  const char* parse_element(const char* p) {
    if (++m_depth > m_stop_after) {
      m_too_deep = true;
      return nullptr;
    }
    m_max = std::max(m_max, m_depth);
    const char* result = parse_element_body(p);
    --m_depth;
    return m_too_deep ? nullptr : result;
  }

  const char* parse_element_body(const char* p) {
    p = skip_white(p);
    if (!p || *p != '<') return nullptr;
    const char* name = skip_white(p + 1);
    p = read_name(name, nullptr);
    if (!p || !*p) return nullptr;
    size_t name_length = static_cast<size_t>(p - name);
    while (p && *p) {
      p = skip_white(p);
      if (!p) return nullptr;
      if (*p == '/') return p[1] == '>' ? p + 2 : nullptr;
      if (*p == '>') {
        p = read_value(p + 1);
        if (!p || !*p) return nullptr;
        return ends_element(p, name, name_length);
      }
      p = parse_attribute(p, nullptr);
      if (!p || !*p) return nullptr;
    }
    return p;
  }

  // After "</", the name and ">" at p: the position after them, or null.
  // Compared byte by byte, so the comparison stops at the text's end.
  static const char* ends_element(const char* p, const char* name, size_t length) {
    if (p[0] != '<' || p[1] != '/') return nullptr;
    p += 2;
    for (size_t i = 0; i < length; ++i, ++p)
      if (*p != name[i]) return nullptr;
    return *p == '>' ? p + 1 : nullptr;
  }

  // An element's content, up to its end tag.
  const char* read_value(const char* p) {
    p = skip_white(p);
    while (!m_too_deep && p && *p) {
      if (*p != '<') {
        p = read_text(p, "<", true, nullptr);
        if (p) p -= 1;  // the '<' stays
      } else {
        if (starts_with(p, "</", false)) return p;
        Kind kind = identify(p);
        if (kind == Kind::kNone) return nullptr;
        p = parse_node(kind, p);
      }
      p = skip_white(p);
    }
    return p;
  }

  const char* parse_comment(const char* p) const {
    p = skip_white(p);
    if (!starts_with(p, "<!--", false)) return nullptr;
    p += 4;
    while (*p && !starts_with(p, "-->", false)) ++p;
    return p + 3;
  }

  const char* parse_cdata(const char* p) const {
    if (!starts_with(p, "<![CDATA[", false)) return nullptr;
    p += 9;
    while (*p && !starts_with(p, "]]>", false)) ++p;
    return read_text(p, "]]>", false, nullptr);
  }

  const char* parse_unknown(const char* p) const {
    p = skip_white(p);
    if (!p || *p != '<') return nullptr;
    ++p;
    while (*p && *p != '>') ++p;
    return *p == '>' ? p + 1 : p;
  }

  const char* parse_declaration(const char* p, std::string* encoding) const {
    p = skip_white(p);
    if (!p || !starts_with(p, "<?xml", true)) return nullptr;
    p += 5;
    while (p && *p) {
      if (*p == '>') return p + 1;
      p = skip_white(p);
      if (starts_with(p, "version", true) || starts_with(p, "standalone", true)) {
        p = parse_attribute(p, nullptr);
      } else if (starts_with(p, "encoding", true)) {
        std::string value;
        p = parse_attribute(p, &value);
        if (encoding) *encoding = value;
      } else {
        while (p && *p && *p != '>' && !is_white(*p)) ++p;
      }
    }
    return nullptr;
  }

  uint32_t m_stop_after;
  uint32_t m_depth = 0;
  uint32_t m_max = 0;
  bool m_too_deep = false;
  bool m_utf8;
  bool m_encoding_known;
};

}  // namespace

uint32_t measure_xml_nesting(const char* text, uint32_t stop_after, bool utf8) {
  return NestingScan(stop_after, utf8).run(text);
}

// ---------------------------------------------------------------------------
// 3. Parsing a text
// ---------------------------------------------------------------------------

std::string normalise_xml_text(const char* data, size_t size) {
  // The text ends at its first NUL; the runs between CRs are copied whole.
  size = strnlen(data, size);
  std::string text;
  text.reserve(size + kXmlPadding);
  size_t i = 0;
  while (i < size) {
    const void* cr = std::memchr(data + i, '\r', size - i);
    size_t run_end = cr ? static_cast<size_t>(static_cast<const char*>(cr) - data) : size;
    text.append(data + i, run_end - i);
    if (run_end == size) break;
    text.push_back('\n');
    i = run_end + 1;
    if (i < size && data[i] == '\n') ++i;
  }
  text.append(kXmlPadding, '\0');
  return text;
}

// A text that is not UTF-8 as a whole goes to TinyXML with each byte above
// ASCII written as two bytes: kEscapeLow and the byte (0x80 to 0xBF), or
// kEscapeHigh and the byte less 0x40 (0xC0 to 0xFF). TinyXML takes every one
// of them as a character of its own byte, so a stray lead byte cannot eat
// the quote or bracket after it; no character reference yields 0xFE or
// 0xFF, so after the parse each text's own bytes are told from the
// characters its references made. Three UTF-8 characters stay as they are:
// the byte order mark, U+FFFE and U+FFFF, which TinyXML skips as white space
// between elements.
namespace {
constexpr unsigned char kEscapeLow = 0xFE;
constexpr unsigned char kEscapeHigh = 0xFF;

bool is_white_character(std::string_view body, size_t i) {
  if (i + 2 >= body.size() || static_cast<unsigned char>(body[i]) != 0xEF) return false;
  const auto second = static_cast<unsigned char>(body[i + 1]);
  const auto third = static_cast<unsigned char>(body[i + 2]);
  return (second == 0xBB && third == 0xBF) || (second == 0xBF && (third == 0xBE || third == 0xBF));
}
}  // namespace

bool escape_xml_bytes(std::string& text) {
  const size_t length = text.size() >= kXmlPadding ? text.size() - kXmlPadding : text.size();
  const std::string_view body(text.data(), length);
  if (platform::is_valid_utf8(body)) return false;
  std::string escaped;
  escaped.reserve(text.size() + text.size() / 2);
  for (size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(body[i]);
    if (byte < 0x80) {
      escaped.push_back(body[i]);
    } else if (is_white_character(body, i)) {
      escaped.append(body.substr(i, 3));
      i += 2;
    } else if (byte < 0xC0) {
      escaped.push_back(static_cast<char>(kEscapeLow));
      escaped.push_back(static_cast<char>(byte));
    } else {
      escaped.push_back(static_cast<char>(kEscapeHigh));
      escaped.push_back(static_cast<char>(byte - 0x40));
    }
  }
  escaped.append(text, length, std::string::npos);
  text = std::move(escaped);
  return true;
}

bool unescape_xml_text(std::string& text) {
  if (text.find_first_of("\xFE\xFF") == std::string::npos) return false;
  // A run is a stretch of the text's own bytes; a character a reference
  // made, or an ASCII byte, ends it. A UTF-8 character never spans two
  // runs, so the text's own bytes are UTF-8 when every run is.
  const auto own_byte = [&text](size_t i, char* byte) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if ((lead != kEscapeLow && lead != kEscapeHigh) || i + 1 >= text.size()) return false;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    *byte = static_cast<char>(lead == kEscapeLow ? second : second + 0x40);
    return true;
  };
  // Calls on_run with each run (empty ones too) and then with the byte
  // that ended it (none at the end).
  const auto walk_runs = [&](auto on_run) {
    std::string run;
    for (size_t i = 0; i <= text.size(); ++i) {
      char byte;
      if (i < text.size() && own_byte(i, &byte)) {
        run.push_back(byte);
        ++i;
        continue;
      }
      on_run(run, i < text.size() ? &text[i] : nullptr);
      run.clear();
    }
  };
  bool utf8 = true;
  walk_runs([&](const std::string& run, const char*) {
    if (!run.empty() && !platform::is_valid_utf8(run)) utf8 = false;
  });
  std::string mended;
  mended.reserve(text.size());
  walk_runs([&](const std::string& run, const char* ended_by) {
    mended += utf8 ? run : platform::windows_1252_to_utf8(run);
    if (ended_by) mended.push_back(*ended_by);
  });
  text = std::move(mended);
  return !utf8;
}

namespace {
// The texts of a parsed document that were read as Windows-1252, for one
// log line: how many, and where the first few stand.
class CodePageTexts {
 public:
  void add(int row, const std::string& what) {
    if (m_count++ < kListed) m_listed.push_back("line " + std::to_string(row) + ", " + what);
  }
  void log(const char* name) const {
    if (m_count == 0) return;
    LogLine line = log_line();
    line << "XML text" << (name && *name ? " " : "") << log_name(name ? name : "") << ": " << m_count
         << (m_count == 1 ? " text is" : " texts are")
         << " not UTF-8 and read as Windows-1252 (the code page of older documents); the others stay UTF-8: ";
    for (size_t i = 0; i < m_listed.size(); ++i) line << (i ? "; " : "") << log_name(m_listed[i]);
    if (m_count > m_listed.size()) line << "; and " << m_count - m_listed.size() << " more";
    line << ".";
  }

 private:
  static constexpr size_t kListed = 8;
  size_t m_count = 0;
  std::vector<std::string> m_listed;
};

// The node after node in document order, within root; null after the last.
TiXmlNode* next_in_tree(TiXmlNode* node, TiXmlNode* root) {
  if (TiXmlNode* child = node->FirstChild()) return child;
  for (; node && node != root; node = node->Parent())
    if (TiXmlNode* sibling = node->NextSibling()) return sibling;
  return nullptr;
}

// Undoes escape_xml_bytes in every text of the parsed document: tags,
// attribute names and values, text, comments.
void unescape_xml_document(TiXmlDocument& xml) {
  CodePageTexts code_page;
  std::string text;
  const auto mend = [&text](const std::string& from) {
    text = from;
    return unescape_xml_text(text);
  };
  for (TiXmlNode* node = xml.FirstChild(); node; node = next_in_tree(node, &xml)) {
    const bool element = node->Type() == TiXmlNode::TINYXML_ELEMENT;
    if (element || node->Type() == TiXmlNode::TINYXML_TEXT || node->Type() == TiXmlNode::TINYXML_COMMENT ||
        node->Type() == TiXmlNode::TINYXML_UNKNOWN) {
      const bool converted = mend(node->ValueStr());
      if (text != node->ValueStr()) node->SetValue(text);
      if (converted && element) code_page.add(node->Row(), "the tag " + text);
      if (converted && node->Type() == TiXmlNode::TINYXML_TEXT)
        code_page.add(node->Row(), std::string("the text in ") + (node->Parent() ? node->Parent()->Value() : ""));
    }
    if (!element) continue;
    for (TiXmlAttribute* attribute = node->ToElement()->FirstAttribute(); attribute; attribute = attribute->Next()) {
      if (mend(attribute->NameTStr())) code_page.add(attribute->Row(), "an attribute name of " + node->ValueStr());
      if (text != attribute->NameTStr()) attribute->SetName(text);
      const bool converted = mend(attribute->ValueStr());
      if (text != attribute->ValueStr()) attribute->SetValue(text);
      if (converted)
        code_page.add(attribute->Row(), "\"" + attribute->NameTStr() + "\" of " + node->ValueStr());
    }
  }
  code_page.log(xml.Value());
}
}  // namespace

bool parse_xml_text(TiXmlDocument& xml, const char* data, size_t size) {
  clear_xml_error();
  TiXmlBase::SetCondenseWhiteSpace(true);
  if (!data) {
    set_xml_error(TiXmlBase::TIXML_ERROR_OPENING_FILE, "Failed to open file");
    return false;
  }
  std::string text = normalise_xml_text(data, size);
  const bool escaped = escape_xml_bytes(text);
  uint32_t depth = measure_xml_nesting(text.c_str(), kMaxXmlNesting, true);
  if (depth > kMaxXmlNesting) {
    log_line() << "XML text refused: its elements are nested deeper than " << kMaxXmlNesting << " levels.";
    set_xml_error(TiXmlBase::TIXML_ERROR, "Elements nested deeper than 256 levels.");
    return false;
  }
  // UTF-8 (or escaped) now, whatever its declaration says: a character
  // reference then comes in as the character's UTF-8 bytes, never as one
  // byte of it.
  xml.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (xml.Error()) {
    log_line() << "XML parse error: " << xml.ErrorDesc() << " (row " << xml.ErrorRow() << ", column "
               << xml.ErrorCol() << ")";
    set_xml_error(xml.ErrorId(), xml.ErrorDesc());
    return false;
  }
  if (escaped) unescape_xml_document(xml);
  return true;
}

// ---------------------------------------------------------------------------
// 4. First pass: nodes and values
// ---------------------------------------------------------------------------
namespace {

// An element's "id"; 0 when absent or not a UID (the first pass then draws
// one and stores it back, so the link pass finds a valid one).
// TiXmlElement::Attribute, without the string it makes of the key for
// every question: a load asks two of every element.
const TiXmlAttribute* find_attribute(const TiXmlElement* element, const char* key) {
  for (const TiXmlAttribute* attribute = element->FirstAttribute(); attribute; attribute = attribute->Next()) {
    const char* name = attribute->Name();
    if (name[0] == key[0] && std::strcmp(name, key) == 0) return attribute;
  }
  return nullptr;
}
const char* attribute_text(const TiXmlElement* element, const char* key) {
  const TiXmlAttribute* attribute = find_attribute(element, key);
  return attribute ? attribute->Value() : nullptr;
}

// A character reference to NUL ("&#0;") leaves a NUL inside a value, where
// every reader of the text would see it end: "i/flat.png&#0;.html" would
// name another file. Such a value is refused whole (refuse_cut_values).
bool holds_nul(const TiXmlAttribute* attribute) {
  const std::string& value = attribute->ValueStr();
  return std::memchr(value.data(), 0, value.size()) != nullptr;
}

uint32_t element_uid(const TiXmlElement* element) {
  const TiXmlAttribute* attribute = find_attribute(element, "id");
  uint32_t uid = 0;
  if (!attribute || holds_nul(attribute) || !parse_uid_text(attribute->Value(), &uid)) return 0;
  return uid;
}

// Takes the values that hold a NUL off the element, so that the node keeps
// what it had for each (its class name for "name", a new UID for "id", the
// default for a port or entry), and answers their keys.
std::vector<std::string> refuse_cut_values(TiXmlElement* element) {
  std::vector<std::string> keys;
  for (const TiXmlAttribute* attribute = element->FirstAttribute(); attribute; attribute = attribute->Next())
    if (holds_nul(attribute)) keys.push_back(attribute->NameTStr());
  for (const std::string& key : keys) element->RemoveAttribute(key);
  return keys;
}

// A load reads each element's "id" once, when it sets up the UID draw, and
// keeps the number on the element (TinyXML's user data, which nothing else
// of ours uses) for the read and the link pass, each of which would
// otherwise look the attribute up and parse it again. The number is kept
// shifted with its lowest bit set, so that 0 ("no id") differs from
// nothing kept.
void keep_element_uid(TiXmlElement* element, uint32_t uid) {
  element->SetUserData(reinterpret_cast<void*>((static_cast<uintptr_t>(uid) << 1) | 1));
}
uint32_t kept_element_uid(const TiXmlElement* element) {
  const auto kept = reinterpret_cast<uintptr_t>(element->GetUserData());
  return kept ? static_cast<uint32_t>(kept >> 1) : element_uid(element);
}

void check_bool_text(INode* node, const char* key, uint32_t code, const char* value);

// dynamic_cast<CTableNode*> with a memory of the answers: both passes ask
// it of every element, and a document holds many nodes of few classes.
// Every class inherits INode virtually, so an object has one INode part,
// and the distance from it to the object's CTableNode part is the same for
// every object of a class: the answer is kept by class.
class TableNodeCast {
 public:
  CTableNode* operator()(INode* node) {
    if (!node) return nullptr;
    const std::type_info* type = &typeid(*node);
    for (const Answer& answer : m_answers)
      if (answer.type == type) return answer.table ? offset_by(node, answer.offset) : nullptr;
    auto* table_node = dynamic_cast<CTableNode*>(node);
    Answer answer{type, table_node != nullptr,
                  table_node ? reinterpret_cast<const char*>(table_node) - reinterpret_cast<const char*>(node) : 0};
    if (m_answers.size() < kRemembered) m_answers.push_back(answer);
    return table_node;
  }

 private:
  struct Answer {
    const std::type_info* type;
    bool table;
    std::ptrdiff_t offset;
  };
  // A linear search stays cheaper than the cast up to some dozens.
  static constexpr size_t kRemembered = 32;
  static CTableNode* offset_by(INode* node, std::ptrdiff_t offset) {
    return reinterpret_cast<CTableNode*>(reinterpret_cast<char*>(node) + offset);
  }
  std::vector<Answer> m_answers;
};

// The index of one node's input whose key equals a text, or kNoAttribute.
// Made once per element: a node's attributes are all looked up in the
// same table.
class InputFinder {
 public:
  InputFinder(INode* node, TableNodeCast& cast) : m_node(node), m_table_node(cast(node)) {}
  uint32_t find(const char* key) const {
    if (m_table_node) {
      // Asked each time: a value set before may have changed the table.
      const DescriptorTable* table = m_table_node->input_table();
      return table ? table->find(key) : kNoAttribute;
    }
    PortHandle port = find_input_port_by_key(m_node, key);
    return port ? port->get_index() : kNoAttribute;
  }

  // Sets input i from a text, as set_port_value_from_text does through the
  // input's port (a bool text that is no bool is logged). A table node's
  // record and value are taken straight from its table and its value
  // objects, as its port handle would give them, without making the handle.
  void set_from_text(uint32_t input, const char* value) const {
    if (!m_table_node) {
      PortHandle port = input_port(m_node, input);
      if (!port) return;
      if (const AttributeDescriptor* record = port->get_descriptor(); record && is_value_type_id(record->type))
        check_bool_text(m_node, record->key, record->type_code(), value);
      set_port_value_from_text(port.get(), value);
      return;
    }
    const DescriptorTable* table = m_table_node->input_table();
    if (!table || input >= m_table_node->get_input_count()) return;
    const AttributeDescriptor* record = table->get(input);
    if (!record) return;
    if (is_value_type_id(record->type)) check_bool_text(m_node, record->key, record->type_code(), value);
    set_value_from_text(m_table_node->get_input_value(input), record->type_code(), value);
  }

  // The record of input i, as its port handle gives it; null when there is
  // none.
  const AttributeDescriptor* record(uint32_t input) const {
    if (!m_table_node) {
      PortHandle port = input_port(m_node, input);
      return port ? port->get_descriptor() : nullptr;
    }
    const DescriptorTable* table = m_table_node->input_table();
    if (!table || input >= m_table_node->get_input_count()) return nullptr;
    return table->get(input);
  }

  // get_attribute_index (the first entry whose key equals the text), from
  // a table node's table without a call per entry.
  uint32_t attribute_index(const char* key) const {
    if (!m_table_node) return get_attribute_index(m_node, key);
    const DescriptorTable* table = m_table_node->attribute_table();
    return table && key ? table->find(key) : kNoAttribute;
  }

  CNodeBase* node_base() const {
    if (m_table_node) return m_table_node;
    return dynamic_cast<CNodeBase*>(m_node);
  }

 private:
  INode* m_node;
  CTableNode* m_table_node;
};

// The UIDs a read may not draw: every "id" of the text and every UID the
// document has registered.
class UidDraw {
 public:
  UidDraw(CSceneDocument* document, TiXmlElement* first) : m_document(document) {
    std::vector<TiXmlElement*> pending;
    for (TiXmlElement* e = first; e; e = e->NextSiblingElement()) pending.push_back(e);
    while (!pending.empty()) {
      TiXmlElement* element = pending.back();
      pending.pop_back();
      const uint32_t uid = element_uid(element);
      keep_element_uid(element, uid);
      take(uid);
      for (TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
        pending.push_back(child);
    }
    if (m_document)
      for (const auto& entry : m_document->uid_map()) take(entry.first);
  }

  uint32_t draw() {
    // Random numbers from the runtime's generator while small ones are
    // free; the generator's cycle visits every number, and after many
    // misses the lowest free one is taken.
    for (uint32_t attempt = 0; m_small_taken < kSmall - 1 && attempt < kMaxAttempts; ++attempt) {
      uint32_t n = static_cast<uint32_t>(crt::rand());
      if (n != 0 && usable(n)) return claim(n);
    }
    for (uint32_t n = 1; n < kSmall && m_small_taken < kSmall - 1; ++n)
      if (usable(n)) return claim(n);
    // 1 to 32767 all taken: the next free number above the largest in use.
    uint32_t n = m_largest + 1;
    while (n == 0 || !usable(n)) ++n;
    return claim(n);
  }

 private:
  static constexpr uint32_t kSmall = 32768;
  static constexpr uint32_t kMaxAttempts = 1u << 20;

  void take(uint32_t uid) {
    if (uid == 0) return;
    m_largest = std::max(m_largest, uid);
    if (uid < kSmall) {
      if (!m_small[uid]) {
        m_small[uid] = true;
        ++m_small_taken;
      }
    } else {
      m_large.insert(uid);
    }
  }
  // Free in the text and in the document (which may have registered nodes
  // since the draw was set up).
  bool usable(uint32_t n) {
    if (n < kSmall ? m_small[n] : m_large.count(n) != 0) return false;
    if (m_document && m_document->find_node_by_uid(n)) {
      take(n);
      return false;
    }
    return true;
  }
  uint32_t claim(uint32_t n) {
    take(n);
    return n;
  }

  CSceneDocument* m_document;
  std::bitset<kSmall> m_small;
  uint32_t m_small_taken = 0;
  std::unordered_set<uint32_t> m_large;
  uint32_t m_largest = 0;
};

// A bool text that is neither "true" nor "false" nor an integer keeps the
// value there was; the log names the node and the key. An empty text is no
// value at all and keeps it silently.
void check_bool_text(INode* node, const char* key, uint32_t code, const char* value) {
  bool flag = false;
  if (code != type_code::kBool || !value || !*value || is_link_text(value) || read_bool_text(value, &flag))
    return;
  log_line() << "XML scene: '" << log_name(value) << "' is not a bool (true, false or a number) for " << key
             << " of " << node->get_class_name() << " #" << node->get_uid() << "; the value stays.";
}

// What the first pass keeps from one element to the next.
struct ReadState {
  TableNodeCast table_cast;
  // Reused for every value: the scratch clears only what the last value
  // wrote.
  ValueScratch scratch;
  // Values refused for a NUL so far (report_cut_values).
  uint32_t cut_values = 0;
};

// The notices for the values refuse_cut_values took off a node's element;
// a read reports this many, then says that it stops.
constexpr uint32_t kCutValueReports = 20;

// "XML scene <the document's name>: ", the start of a problem line of the
// read; a document without a name of its own answers its class name.
std::string problem_prefix(CSceneDocument* document) {
  const char* name = document ? document->get_name() : nullptr;
  const bool named = name && *name && std::strcmp(name, document->get_class_name()) != 0;
  return std::string("XML scene") + (named ? std::string(" ") + name : std::string()) + ": ";
}

// The notice for a value refused for a NUL; kept says what stays instead.
std::string cut_value_notice(const std::string& prefix, const std::string& key, const std::string& owner,
                             const std::string& kept) {
  return prefix + "the value of \"" + escape_log_text(key) + "\" of " + owner +
         " holds a character reference to NUL (&#0;), where the text would end; the value is refused, not cut "
         "short there, and " + kept + ".";
}

void report_cut_values(CSceneDocument* document, INode* node, const std::vector<std::string>& keys,
                       ReadState& state) {
  const std::string prefix = problem_prefix(document);
  for (const std::string& key : keys) {
    if (state.cut_values > kCutValueReports) return;
    if (++state.cut_values > kCutValueReports) {
      report_notice(prefix + "further values holding a reference to NUL are not reported.");
      return;
    }
    report_notice(cut_value_notice(prefix, key, node_in_words(node),
                                   "\"" + escape_log_text(key) + "\" keeps what the node had"));
  }
}

void set_attributes(INode* node, TiXmlElement* element, ReadState& state) {
  InputFinder inputs(node, state.table_cast);
  for (const TiXmlAttribute* attribute = element->FirstAttribute(); attribute;
       attribute = attribute->Next()) {
    const char* key = attribute->Name();
    const char* value = attribute->Value();
    uint32_t input = inputs.find(key);
    if (input != kNoAttribute) {
      inputs.set_from_text(input, value);
      continue;
    }
    uint32_t index = inputs.attribute_index(key);
    if (index == kNoAttribute) continue;
    const AttributeDescriptor* descriptor = node->get_attribute_descriptor(index);
    if (!descriptor || descriptor->size > ValueScratch::kSize) continue;
    // An entry typed by an interface holds a pointer to another object:
    // text from a file must never become one.
    if (!is_value_type_id(descriptor->type)) {
      // A class may give such an entry a text form of its own.
      auto* hook = dynamic_cast<IAttributeTextHook*>(node);
      if (hook && !is_link_text(value) && hook->set_attribute_from_text(index, value)) continue;
      if (!find_no_case(value, "get_node_from_uid"))  // the link pass reports links
        log_line() << "XML scene: attribute " << descriptor->key << " of " << node->get_class_name() << " #"
                   << node->get_uid() << " refers to an object; its text is ignored.";
      continue;
    }
    check_bool_text(node, descriptor->key, descriptor->type_code(), value);
    ValueScratch& scratch = state.scratch;
    if (parse_value_text(descriptor->type_code(), scratch, value))
      node->set_attribute(index, std::as_const(scratch).data());
  }
}

void read_elements(CSceneDocument* document, TiXmlElement* first, INodeGroup* parent, UidDraw& uids,
                   ReadState& state, uint32_t depth) {
  if (depth > kMaxXmlNesting) {
    report_load_problem(problem_prefix(document) + "elements nested deeper than " +
                        std::to_string(kMaxXmlNesting) + " levels are not read.");
    return;
  }
  for (TiXmlElement* element = first; element; element = element->NextSiblingElement()) {
    const char* tag = element->Value();
    INode* node = g_class_registry.create_by_name(tag);
    if (!node) {
      log_line() << "XML scene: no class is named " << log_name(tag)
                 << "; the element and its children are skipped.";
      continue;
    }
    node->AddRef();
    const std::vector<std::string> refused = refuse_cut_values(element);
    const char* name = attribute_text(element, "name");
    log_line() << "Reading node " << log_name(name ? name : "") << " of type " << node->get_class_name();

    uint32_t uid = kept_element_uid(element);
    if (uid == 0) {
      if (const char* id = element->Attribute("id"); id && !parse_uid_text(id, &uid))
        log_line() << "XML scene: the id '" << log_name(id) << "' of " << node->get_class_name()
                   << " is not a UID (0 to 4294967295); the node gets a new one.";
      uid = uids.draw();
      element->SetAttribute("id", std::to_string(uid));
      keep_element_uid(element, uid);
    } else if (document) {
      document->note_uid_from_text(uid);
    }
    node->set_uid(uid);
    if (name) node->set_name(name);
    if (!refused.empty()) report_cut_values(document, node, refused, state);
    set_attributes(node, element, state);
    if (parent) parent->add_child(node);

    TiXmlElement* child = element->FirstChildElement();
    INodeGroup* group = child ? node_group_of(node) : nullptr;
    if (group) read_elements(document, child, group, uids, state, depth + 1);
    node->Release();
    long_work_checkpoint("reading a document");
  }
}

}  // namespace

void read_xml_node(CSceneDocument* document, TiXmlElement* first, INodeGroup* parent) {
  if (!first) return;
  UidDraw uids(document, first);
  auto state = std::make_unique<ReadState>();
  read_elements(document, first, parent, uids, *state, 1);
}

// ---------------------------------------------------------------------------
// 5. Second pass: links
// ---------------------------------------------------------------------------

namespace {
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// An unsigned number of at most 32 bits at text, after blanks and an
// optional "+"; base 10, or 0 for the forms of %i. Null when there is none.
const char* read_uid_number(const char* text, int base, uint32_t* uid) {
  while (is_blank(*text)) ++text;
  if (*text == '+') ++text;
  if (*text < '0' || *text > '9') return nullptr;  // no number, or a sign "-"
  // Decimal digits (base 10, or base 0 without a leading 0) are read here;
  // strtoull reads the other forms.
  if (base == 10 || *text != '0') {
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
      value = value * 10 + static_cast<uint64_t>(*text - '0');
      if (value > 0xFFFFFFFFull) return nullptr;
    }
    *uid = static_cast<uint32_t>(value);
    return text;
  }
  errno = 0;
  char* end = nullptr;
  unsigned long long parsed = std::strtoull(text, &end, base);
  if (errno == ERANGE || parsed > 0xFFFFFFFFull) return nullptr;
  *uid = static_cast<uint32_t>(parsed);
  return end;
}
}  // namespace

bool parse_uid_text(const char* text, uint32_t* uid) {
  if (!text || !uid) return false;
  uint32_t parsed = 0;
  const char* end = read_uid_number(text, 10, &parsed);
  if (!end) return false;
  while (is_blank(*end)) ++end;
  if (*end) return false;
  *uid = parsed;
  return true;
}

LinkText parse_link_text(const char* value) {
  static const char kCall[] = "get_node_from_uid(";
  LinkText link;
  if (!value || std::strncmp(value, kCall, sizeof kCall - 1) != 0) return link;
  uint32_t uid = 0;
  const char* end = read_uid_number(value + sizeof kCall - 1, 0, &uid);
  if (!end || *end != ')') return link;
  link.valid = true;
  link.uid = uid;
  if (end[1] == '.') link.output_key = end + 2;
  return link;
}

void unlink_input(INode* node, uint32_t input) {
  PortHandle port = input_port(node, input);
  if (!port) return;
  if (PortHandle peer = port_peer(port.get())) {
    if (INode* source = peer->get_owner()) source->disconnect_output(peer->get_index(), node);
  }
  node->clear_input_link(input);
}

namespace {

// The output of source that feeds the input: the one named by key when it
// is accepted, else the first accepted one; kNoOutput when none is.
uint32_t choose_output(INode* source, CTableNode* table_source, const AttributeDescriptor* input,
                       const std::string& key) {
  uint32_t outputs = source->get_output_count();
  uint32_t first_accepted = kNoOutput;
  // A table node's output records come from its table, as its port handles
  // would give them, without making a handle per output.
  const DescriptorTable* table = table_source ? table_source->output_table() : nullptr;
  for (uint32_t i = 0; i < outputs; ++i) {
    const AttributeDescriptor* output = nullptr;
    if (table_source) {
      output = table ? table->get(i) : nullptr;
    } else {
      PortHandle port = output_port(source, i);
      output = port ? port->get_descriptor() : nullptr;
    }
    if (!output || !link_types_match(input->type, output->type)) continue;
    if (!key.empty() && output->key && key == output->key) return i;
    if (first_accepted == kNoOutput) first_accepted = i;
  }
  return first_accepted;
}

// What a value holds for the link pass: "get_node_from_uid" and "null",
// in any letter case (as find_no_case finds them), looked for in one walk
// over the text; the link pass asks it of every attribute.
struct LinkMarks {
  bool link = false;
  bool null = false;
};

// The rest of pattern at text, letter case ignored (pattern is lower case).
bool rest_matches(const char* text, const char* pattern) {
  for (; *pattern; ++text, ++pattern) {
    char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *pattern) return false;  // a NUL ends the text here too
  }
  return true;
}

LinkMarks link_marks(const char* value) {
  LinkMarks marks;
  if (!value) return marks;
  // strpbrk steps over the other bytes many at a time.
  for (const char* p = std::strpbrk(value, "gGnN"); p; p = std::strpbrk(p + 1, "gGnN")) {
    const char c = static_cast<char>(*p | 0x20);
    if (c == 'g') {
      if (rest_matches(p + 1, "et_node_from_uid")) {
        marks.link = true;
        return marks;  // a link text is a link whatever else it holds
      }
    } else if (c == 'n' && !marks.null) {
      marks.null = rest_matches(p + 1, "ull");
    }
  }
  return marks;
}

void link_element(CSceneDocument* document, INode* node, TiXmlElement* element, TableNodeCast& table_cast) {
  InputFinder inputs(node, table_cast);
  for (const TiXmlAttribute* attribute = element->FirstAttribute(); attribute;
       attribute = attribute->Next()) {
    const char* key = attribute->Name();
    const char* value = attribute->Value();
    const LinkMarks marks = link_marks(value);
    const bool link = marks.link;
    // Only links and unlinking texts concern this pass: the values were set
    // by the first.
    if (!link && !marks.null) continue;
    uint32_t input = inputs.find(key);
    if (input == kNoAttribute) {
      if (link && inputs.attribute_index(key) != kNoAttribute)
        log_line() << "XML scene: the link in attribute " << key << " of " << node->get_class_name() << " #"
                   << node->get_uid() << " is skipped; attributes hold values, not nodes.";
      continue;
    }
    if (link) {
      LinkText target = parse_link_text(value);
      if (!target.valid) {
        log_line() << "XML scene: the link '" << log_name(value) << "' in input " << key << " of "
                   << node->get_class_name() << " #" << node->get_uid()
                   << " names no UID (0 to 4294967295); nothing is linked.";
        continue;
      }
      INode* source = document->find_node_by_uid(target.uid);
      if (!source) continue;
      const AttributeDescriptor* descriptor = inputs.record(input);
      if (!descriptor) continue;
      uint32_t output = choose_output(source, table_cast(source), descriptor, target.output_key);
      if (output == kNoOutput) {
        report_refused_link(source, nullptr, node, descriptor->key);
      } else {
        // choose_output has checked the two ports' types as
        // connect_typed_link would, on the same records.
        source->connect_output(output, node, input);
        // A key the text gave is written again, even where the writer
        // would leave it out (a source with one output).
        bool named = false;
        if (!target.output_key.empty()) {
          PortHandle chosen = output_port(source, output);
          named = chosen && chosen->get_key() && target.output_key == chosen->get_key();
        }
        if (CNodeBase* base = inputs.node_base()) base->set_link_names_output(input, named);
      }
    } else {
      unlink_input(node, input);
    }
  }
}

// uids_kept: the elements hold the UIDs the read kept (a load that has just
// read them); otherwise each "id" is read from the element.
void link_elements(CSceneDocument* document, TiXmlElement* first, TableNodeCast& table_cast, bool uids_kept,
                   uint32_t depth) {
  if (depth > kMaxXmlNesting) return;
  for (TiXmlElement* element = first; element; element = element->NextSiblingElement()) {
    const uint32_t uid = uids_kept ? kept_element_uid(element) : element_uid(element);
    INode* node = document->find_node_by_uid(uid);
    if (node && element->FirstAttribute()) link_element(document, node, element, table_cast);
    long_work_checkpoint("linking the nodes of a document");
    if (TiXmlElement* child = element->FirstChildElement())
      link_elements(document, child, table_cast, uids_kept, depth + 1);
  }
}

void resolve_links(CSceneDocument* document, TiXmlElement* first, bool uids_kept) {
  if (!document) return;
  TableNodeCast table_cast;
  link_elements(document, first, table_cast, uids_kept, 1);
}

}  // namespace

void resolve_xml_links(CSceneDocument* document, TiXmlElement* first) { resolve_links(document, first, false); }

// ---------------------------------------------------------------------------
// 6. Loading a document
// ---------------------------------------------------------------------------

namespace {
// True when the text ends inside a tag, a comment, a section or an element
// that is still open: a document cut short. An end tag that does not close
// the innermost open element is another mistake, not an early end.
bool ends_unclosed(std::string_view text) {
  std::vector<std::string_view> open;
  auto name_at = [&text](size_t from) {
    size_t end = from;
    while (end < text.size() && !std::strchr(" \t\r\n/>", text[end])) ++end;
    return text.substr(from, end - from);
  };
  for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at)) {
    const std::string_view rest = text.substr(at);
    size_t end;
    if (rest.starts_with("<!--")) {
      end = text.find("-->", at + 4);
    } else if (rest.starts_with("<![CDATA[")) {
      end = text.find("]]>", at + 9);
    } else if (rest.starts_with("<?")) {
      end = text.find("?>", at + 2);
    } else if (rest.starts_with("<!")) {
      end = text.find('>', at + 2);
    } else {
      // A tag; a '>' inside a quoted attribute value does not end it.
      char quote = 0;
      for (end = at + 1; end < text.size(); ++end) {
        const char c = text[end];
        if (quote) quote = c == quote ? 0 : quote;
        else if (c == '"' || c == '\'') quote = c;
        else if (c == '>') break;
      }
      if (end == text.size()) return true;
      if (text[at + 1] == '/') {
        if (open.empty() || open.back() != name_at(at + 2)) return false;
        open.pop_back();
      } else if (text[end - 1] != '/') {
        open.push_back(name_at(at + 1));
      }
    }
    if (end == std::string_view::npos) return true;
    at = end + 1;
  }
  return !open.empty();
}

// What a parse error's own text hides: bytes that are no XML at all read
// as "Error document empty.", and a document that ends early as an error
// in whatever it ends in. Empty when neither applies.
std::string parse_failure_cause(const char* data, size_t size) {
  std::string_view text(data ? data : "", data ? size : 0);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return std::string();  // empty, as the reader says
  text.remove_prefix(start);
  if (text[0] != '<' || text.find('\0') != std::string_view::npos) return "it is not an XML document";
  if (ends_unclosed(text)) return "it is cut short (it ends before its elements are closed)";
  return std::string();
}
}  // namespace

CSceneDocument* load_xml_scene_from_text(const char* data, size_t size, const char* path,
                                         platform::NameSource source) {
  if (!path) path = "";
  TiXmlDocument xml(path);
  if (!parse_xml_text(xml, data, size)) {
    std::string line = std::string("XML scene ") + path + ": " + get_xml_error_description();
    if (xml.Error())
      line += " (row " + std::to_string(xml.ErrorRow()) + ", column " + std::to_string(xml.ErrorCol()) + ")";
    report_load_problem(line);
    if (const std::string cause = xml.Error() ? parse_failure_cause(data, size) : std::string(); !cause.empty())
      report_load_problem(std::string("XML scene ") + path + ": " + cause + ".");
    return nullptr;
  }

  const std::string base = document_directory(path, source);
  TiXmlElement* root = TiXmlHandle(&xml).FirstChild("orx").ToElement();
  if (!root) {
    report_load_problem(std::string("XML scene ") + path + ": it has no \"orx\" root element.");
    set_xml_error(TiXmlBase::TIXML_ERROR, "The document has no orx root element.");
    return nullptr;
  }

  auto* document = new CSceneDocument;
  document->AddRef();
  const TiXmlAttribute* name = find_attribute(root, "name");
  if (name && !holds_nul(name)) {
    document->set_name(name->Value());
  } else {
    document->set_path_name(path);
    if (name)
      report_notice(cut_value_notice(problem_prefix(document), "name", "the document",
                                     "the document is named by its file"));
  }
  document->set_origin_base(base.c_str());

  TiXmlElement* first = root->FirstChildElement();
  read_xml_node(document, first, document);
  resolve_links(document, first, true);
  check_link_chains(document);

  INodeIterator* views = document->find_first_with_interface(IView::iid());
  bool has_view = views && views->is_valid();
  if (views) views->Release();
  if (!has_view) document->create_default_view();
  return document;
}

CSceneDocument* load_xml_scene(const char* path, platform::NameSource source) {
  clear_xml_error();
  if (!path) {
    set_xml_error(TiXmlBase::TIXML_ERROR_OPENING_FILE, "Failed to open file");
    return nullptr;
  }
  CResourceFetcher fetcher(path, source);
  size_t size = fetcher.get_size();
  FetchData data(fetcher.detach_data());
  if (!data) {
    report_load_problem(std::string("XML scene ") + path + ": nothing could be read from it.");
    // The fetcher's detail says which step failed, which the code's text
    // (shown by the shell too) cannot: a time-out reads "without
    // establishing a connection" whether or not one was made. A line of its
    // own, as a URL may take most of the one above.
    if (!get_fetch_error_detail().empty()) report_load_problem("Fetch failed: " + get_fetch_error_detail() + ".");
    set_xml_error(TiXmlBase::TIXML_ERROR_OPENING_FILE, "Failed to open file");
    return nullptr;
  }
  return load_xml_scene_from_text(data.get(), size, path, source);
}

// ---------------------------------------------------------------------------
// 7. Writing
//
// Each line is built in a string and handed to the stream in one write,
// followed by the flush every line end gets; the tabs that follow a line
// end start the next line's string.
//
// A document written into a directory other than its base directory is
// read back with that directory as its base: every relative file name its
// nodes hold (ports flagged port_flag::kFileReference or kBaseReference) is
// written relative to the new directory (ReferenceMove). Names held under
// another base (the textures of a gallery list, which resolve against the
// list's own base), bases that resolve against a place of their node's
// own (IOwnBaseHook) and documents whose base comes from a base redirect
// keep their texts.
// ---------------------------------------------------------------------------
namespace {
void append_uid(std::string& line, uint32_t uid) {
  char text[16];
  std::to_chars_result result = std::to_chars(text, text + sizeof text, uid);
  line.append(text, static_cast<size_t>(result.ptr - text));
}
}  // namespace

std::string xml_link_text(INode* source, const char* output_key, bool name_output) {
  std::string text = "get_node_from_uid(";
  append_uid(text, source->get_uid());
  text += ')';
  if (source->get_output_count() != 1 || (name_output && output_key && *output_key)) {
    text += '.';
    if (output_key) text += output_key;
  }
  return text;
}

namespace {

bool is_value_port(const AttributeDescriptor* descriptor) {
  return is_value_type_id(descriptor->type);
}

void append_tabs(std::string& line, uint32_t count) { line.append(count, '\t'); }

void append_link(std::string& line, const char* key, INode* source, const char* output_key, bool name_output) {
  line += ' ';
  line += key;
  line += "='";
  line += xml_link_text(source, output_key, name_output);
  line += '\'';
}

void append_text_attribute(std::string& line, const char* key, const std::string& text) {
  line += ' ';
  line += key;
  line += "='";
  append_xml_escaped(line, text);
  line += '\'';
}

// The document's base and the directory it is being written into, when they
// differ.
struct ReferenceMove {
  IDocument* document = nullptr;
  std::string from;
  std::string to;
};

// A move for the document written into directory, or none (the document
// answers no IDocument, is written where it lies, or takes its base from a
// base redirect, whose text is written unchanged and gives the same base
// again). An empty base is the current directory, as for the fetcher: a
// document opened by a name without a directory has one.
std::unique_ptr<ReferenceMove> reference_move(INode* document, const char* directory) {
  if (!document || !directory || !*directory) return nullptr;
  void* answer = nullptr;
  if (document->QueryInterface(IDocument::iid(), &answer) != S_OK || !answer) return nullptr;
  auto* owner = static_cast<IDocument*>(answer);
  const std::string from = owner->get_base();
  if (same_directory(from, directory)) return nullptr;
  if (auto* scene_document = dynamic_cast<CSceneDocument*>(document)) {
    INodeIterator* redirect = scene_document->find_first_of_class(CBaseRedirect::class_id());
    const bool redirected = redirect && redirect->is_valid();
    if (redirect) redirect->Release();
    if (redirected) return nullptr;
  }
  auto move = std::make_unique<ReferenceMove>();
  move->document = owner;
  move->from = from;
  move->to = directory;
  return move;
}

// What the writer needs to know of the document it writes.
struct WrittenDocument {
  IDocument* document = nullptr;
  // The base of the place it was read from, when that is a URL: its base
  // redirects are written as the URLs they resolved to, since written into
  // a local directory their texts would lead to this computer's files.
  std::string url_origin;
};

WrittenDocument written_document(INode* document) {
  WrittenDocument written;
  void* answer = nullptr;
  if (document && document->QueryInterface(IDocument::iid(), &answer) == S_OK && answer)
    written.document = static_cast<IDocument*>(answer);
  if (auto* scene_document = dynamic_cast<CSceneDocument*>(document))
    if (is_url_base(scene_document->origin_base())) written.url_origin = scene_document->origin_base();
  return written;
}

class XmlWriter {
 public:
  XmlWriter(std::ostream& out, const char* directory, std::unique_ptr<ReferenceMove> move = nullptr,
            WrittenDocument document = {})
      : m_out(out), m_directory(directory), m_move(std::move(move)), m_document(std::move(document)) {
    m_line.reserve(4096);
  }

  // Writes the pending text, a line feed and flushes.
  void end_line() {
    m_line += '\n';
    m_out.write(m_line.data(), static_cast<std::streamsize>(m_line.size()));
    m_out.flush();
    m_line.clear();
  }
  std::string& line() { return m_line; }

  void write_node(INode* node, uint32_t depth);

 private:
  void append_inputs(INode* node);
  void append_table_inputs(CTableNode* node, const DescriptorTable* table);
  void append_value_port(INode* node, uint32_t input, const AttributeDescriptor* descriptor);
  void append_reference_port(INode* node, uint32_t input, const AttributeDescriptor* descriptor,
                             const std::string& text);
  bool append_saved_file(INode* node, uint32_t input, const AttributeDescriptor* descriptor);
  void append_attributes(INode* node);

  std::ostream& m_out;
  // Handed to the save listeners; null when the caller gave none.
  const char* m_directory;
  std::unique_ptr<ReferenceMove> m_move;
  WrittenDocument m_document;
  std::string m_line;
  // Values that own memory need a live object of their type to be read
  // into, which the scratch makes; made on first use.
  std::unique_ptr<ValueScratch> m_scratch;
};

// The file a save hook of a node of a document under a URL base wrote
// beside the document, named from the directory being written: no name
// under the URL leads there. False when there is none.
bool XmlWriter::append_saved_file(INode* node, uint32_t input, const AttributeDescriptor* descriptor) {
  if (!m_directory || !*m_directory || !m_document.document) return false;
  IDocument* owner = find_owning_document(node->get_parent());
  if (owner != m_document.document || !is_url_base(owner->get_base())) return false;
  void* answer = nullptr;
  if (node->QueryInterface(ISaveListener::iid(), &answer) != S_OK || !answer) return false;
  const char* file = static_cast<ISaveListener*>(answer)->saved_file(input);
  if (!file) return false;
  append_text_attribute(m_line, descriptor->key, reference_from(m_directory, file));
  // A document that keeps a URL base through a base redirect reads its
  // names from the server again when it is opened: that name leads nowhere
  // there.
  if (!m_move)
    report_notice("Save: " + node_in_words(node) + " wrote " + file + ", which the saved document cannot name: " +
                  "its base redirect reads every name from " + owner->get_base() + ".");
  return true;
}

void XmlWriter::append_reference_port(INode* node, uint32_t input, const AttributeDescriptor* descriptor,
                                      const std::string& text) {
  if (append_saved_file(node, input, descriptor)) return;
  const bool base = (descriptor->flags & port_flag::kBaseReference) != 0;
  std::string written = text;
  IDocument* owner = m_move ? find_owning_document(node->get_parent()) : nullptr;
  // A base the node resolves against a place of its own (a server's
  // gallery listed by a document here) does not move with the document.
  auto* own_base = base ? dynamic_cast<IOwnBaseHook*>(node) : nullptr;
  if (own_base && own_base->has_own_base(input)) owner = nullptr;
  if (m_move && owner == m_move->document) {
    bool missing = false;
    if (base && text.empty()) {
      // Empty: the names below resolve against the document's base, which
      // the new directory no longer is.
      written = rebase_reference(".", m_move->from, m_move->to, &missing);
    } else {
      written = rebase_reference(text, m_move->from, m_move->to, &missing);
    }
    if (missing) {
      written = text;
      log_line() << "XML scene: " << descriptor->key << " '" << log_name(text) << "' of " << node->get_class_name()
                 << " #" << node->get_uid() << " names nothing from " << log_name(m_move->from)
                 << "; it is written as it stands.";
    }
    if (base && written == ".") written.clear();
    // A directory that became a URL ends in "/", so that a reader joining
    // names to it as text alone still makes its URLs.
    if (base && written != text && is_url_base(written) && written.back() != '/') written += '/';
  }
  if (base && written.empty()) return;
  append_text_attribute(m_line, descriptor->key, written);
}

void XmlWriter::append_value_port(INode* node, uint32_t input, const AttributeDescriptor* descriptor) {
  // Only value ports hold a value object of their type.
  auto* base = dynamic_cast<CNodeBase*>(node);
  if (!base || !is_value_port(descriptor)) return;
  IUnknown* value = base->get_input_value(input);
  if (!value) return;
  if ((descriptor->flags & (port_flag::kFileReference | port_flag::kBaseReference)) &&
      descriptor->type_code() == type_code::kString) {
    if (IStringValue* text = query_value_interface<type_code::kString>(value)) {
      append_reference_port(node, input, descriptor, *text->value_address());
      return;
    }
  }
  if (!m_document.url_origin.empty() && m_directory && *m_directory && dynamic_cast<CBaseRedirect*>(node)) {
    if (IStringValue* text = query_value_interface<type_code::kString>(value)) {
      append_text_attribute(m_line, descriptor->key, join_base(m_document.url_origin, *text->value_address()));
      return;
    }
  }
  append_port_attribute(m_line, descriptor->type_code(), descriptor->key, value);
}

// Table nodes: straight from their tables and input storage.
void XmlWriter::append_table_inputs(CTableNode* node, const DescriptorTable* table) {
  uint32_t inputs = node->get_input_count();
  for (uint32_t i = 0; i < inputs; ++i) {
    const AttributeDescriptor* descriptor = table->get(i);
    if (!descriptor) continue;
    const InputLink* link = node->get_input_storage(i);
    if (link && link->source) {
      INode* source = link->source;
      const bool named = node->link_names_output(i);
      auto* table_source = dynamic_cast<CTableNode*>(source);
      const DescriptorTable* outputs = table_source ? table_source->output_table() : nullptr;
      if (outputs) {
        if (link->source_output < outputs->count())
          append_link(m_line, descriptor->key, source, outputs->key(link->source_output), named);
      } else if (PortHandle peer = output_port(source, link->source_output)) {
        append_link(m_line, descriptor->key, source, peer->get_key(), named);
      }
      continue;
    }
    if (const std::string* refused = node->refused_link(i)) {
      append_text_attribute(m_line, descriptor->key, *refused);
      continue;
    }
    append_value_port(node, i, descriptor);
  }
}

void XmlWriter::append_inputs(INode* node) {
  if (auto* table_node = dynamic_cast<CTableNode*>(node)) {
    if (const DescriptorTable* table = table_node->input_table()) append_table_inputs(table_node, table);
    return;
  }
  auto* base = dynamic_cast<CNodeBase*>(node);
  uint32_t inputs = node->get_input_count();
  for (uint32_t i = 0; i < inputs; ++i) {
    PortHandle port = input_port(node, i);
    const AttributeDescriptor* descriptor = port ? port->get_descriptor() : nullptr;
    if (!descriptor) continue;
    if (PortHandle peer = port_peer(port.get())) {
      if (INode* source = peer->get_owner())
        append_link(m_line, descriptor->key, source, peer->get_key(), base && base->link_names_output(i));
      continue;
    }
    if (const std::string* refused = base ? base->refused_link(i) : nullptr) {
      append_text_attribute(m_line, descriptor->key, *refused);
      continue;
    }
    append_value_port(node, i, descriptor);
  }
}

void XmlWriter::append_attributes(INode* node) {
  uint32_t count = node->get_attribute_count();
  auto* document_form = dynamic_cast<IDocumentValueHook*>(node);
  // Plain values go through a small zeroed buffer.
  alignas(std::max_align_t) unsigned char plain[512];
  for (uint32_t i = 0; i < count; ++i) {
    const AttributeDescriptor* descriptor = node->get_attribute_descriptor(i);
    if (!descriptor || descriptor->size > ValueScratch::kSize) continue;
    // Entries typed by an interface hold pointers, which have no text form,
    // unless the class gives the entry a text of its own.
    if (!is_value_type_id(descriptor->type)) {
      auto* hook = dynamic_cast<IAttributeTextHook*>(node);
      std::string text;
      if (hook && hook->append_attribute_text(i, text)) append_text_attribute(m_line, descriptor->key, text);
      continue;
    }
    uint32_t code = descriptor->type_code();
    void* buffer = plain;
    if (value_type_owns_memory(code) || descriptor->size > sizeof plain) {
      if (!m_scratch) m_scratch = std::make_unique<ValueScratch>();
      m_scratch->prepare(code);
      buffer = m_scratch->data();
    } else {
      std::memset(plain, 0, sizeof plain);
    }
    // The document's form of the value where the node holds another.
    if (!document_form || value_type_owns_memory(code) || !document_form->get_document_value(i, buffer))
      node->get_attribute(i, buffer);
    append_table_attribute(m_line, code, descriptor->key, buffer);
  }
}

void XmlWriter::write_node(INode* node, uint32_t depth) {
  if (!node) return;
  void* listener = nullptr;
  if (node->QueryInterface(ISaveListener::iid(), &listener) == S_OK && listener)
    static_cast<ISaveListener*>(listener)->on_save(m_directory);

  const char* class_name = node->get_class_name();
  m_line += '<';
  m_line += class_name;
  const char* name = node->get_name();
  if (name && std::strcmp(name, class_name) != 0) {
    m_line += " name='";
    append_xml_escaped(m_line, name);
    m_line += '\'';
  }
  m_line += " id='";
  append_uid(m_line, node->get_uid());
  m_line += '\'';
  append_inputs(node);
  append_attributes(node);

  INodeGroup* group = node_group_of(node);
  uint32_t children = group ? group->get_child_count() : 0;
  if (children == 0) {
    m_line += " />";
    end_line();
    return;
  }
  m_line += " >";
  end_line();
  append_tabs(m_line, depth);
  for (uint32_t i = 0; i < children; ++i) {
    write_node(group->get_child(i), depth + 1);
    append_tabs(m_line, i + 1 < children ? depth : (depth > 0 ? depth - 1 : 0));
  }
  m_line += "</";
  m_line += class_name;
  m_line += '>';
  end_line();
}
}  // namespace

void write_xml_escaped(std::ostream& out, const char* text) {
  if (!text) return;
  std::string escaped;
  append_xml_escaped(escaped, text);
  out.write(escaped.data(), static_cast<std::streamsize>(escaped.size()));
}

void write_xml_node(std::ostream& out, INode* node, uint32_t depth, const char* directory) {
  XmlWriter writer(out, directory);
  writer.write_node(node, depth);
}

namespace {
// The reader takes id='0' for no id and draws a number of its own, so a
// node written with UID 0 (the binary reader's own scene, a node made in
// code) would lose every link to it on reopening. Each such node of the
// document's tree gets the lowest UID that no node of the tree and no
// entry of the document's map has, and keeps it: the links written now,
// and by later saves, name it.
void give_uids_to_nodes_without(INode* document) {
  auto* scene_document = dynamic_cast<CSceneDocument*>(document);
  std::vector<INode*> nodes;
  std::unordered_set<uint32_t> used;
  if (INodeIterator* it = make_node_iterator(node_group_of(document))) {
    for (; it->is_valid(); it->advance()) {
      INode* node = it->get_current();
      used.insert(node->get_uid());
      if (node->get_uid() == 0) nodes.push_back(node);
    }
    it->Release();
  }
  uint32_t candidate = 1;
  for (INode* node : nodes) {
    // Seen twice (a node in two groups): it has its UID already.
    if (node->get_uid() != 0) continue;
    while (used.count(candidate) || (scene_document && scene_document->find_node_by_uid(candidate)))
      ++candidate;
    used.insert(candidate);
    if (scene_document)
      scene_document->change_uid(node, candidate);
    else
      node->set_uid(candidate);
  }
}
}  // namespace

void write_xml_document(INode* document, std::ostream& out, const char* directory) {
  give_uids_to_nodes_without(document);
  XmlWriter writer(out, directory, reference_move(document, directory), written_document(document));
  writer.line() += "<?xml version='1.0' encoding='utf-8' ?>";
  writer.end_line();
  writer.line() += "<orx";
  // A name of the document's own (not the path it was read from).
  auto* scene_document = dynamic_cast<CSceneDocument*>(document);
  if (scene_document && scene_document->has_own_name()) {
    writer.line() += " name='";
    append_xml_escaped(writer.line(), scene_document->get_name());
    writer.line() += '\'';
  }
  writer.line() += '>';
  writer.end_line();
  if (INodeGroup* group = node_group_of(document)) {
    uint32_t count = group->get_child_count();
    for (uint32_t i = 0; i < count; ++i) writer.write_node(group->get_child(i), 1);
  }
  writer.line() += "</orx>";
  writer.end_line();
}

std::string written_reference_text(INode* node, const std::string& text, const char* directory) {
  if (!node) return text;
  const std::unique_ptr<ReferenceMove> move = reference_move(find_owner_document(node), directory);
  if (!move || find_owning_document(node->get_parent()) != move->document) return text;
  bool missing = false;
  std::string written;
  {
    // Its notices are the writer's to report, once, when it writes the name.
    ThreadNotices unreported;
    written = rebase_reference(text, move->from, move->to, &missing);
  }
  return missing ? text : written;
}
