#include "node/util/log.h"

#include "platform/code_page.h"

std::ostream* g_log = nullptr;

namespace {
std::recursive_mutex& log_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}
}  // namespace

void set_log_stream(std::ostream* stream) {
  std::lock_guard<std::recursive_mutex> lock(log_mutex());
  g_log = stream;
}

LogLine::LogLine(bool newline) : m_lock(log_mutex()), m_out(g_log), m_newline(newline) {}

LogLine::~LogLine() {
  if (!m_out) return;
  if (m_newline) *m_out << '\n';
  m_out->flush();
}

namespace {
void append_escape(std::string& out, unsigned char byte) {
  if (byte == '\r') {
    out += "\\r";
  } else if (byte == '\n') {
    out += "\\n";
  } else if (byte == '\t') {
    out += "\\t";
  } else {
    static const char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
}

bool is_control(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }
}  // namespace

std::string escape_log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_control(byte)) append_escape(out, byte);
    else out += c;
  }
  return out;
}

std::string log_form(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_control(byte) || platform::is_code_page_hole(byte)) append_escape(out, byte);
    else if (byte < 0x80) out += c;
    else out += platform::code_page_to_utf8(std::string_view(&c, 1));
  }
  return out;
}

std::string log_form_of_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (is_control(byte)) append_escape(out, byte);
      else out += static_cast<char>(byte);
      ++i;
      continue;
    }
    // A whole sequence is copied; a byte that starts none is escaped.
    const size_t length = platform::utf8_sequence_length(text, i);
    if (length == 0) {
      append_escape(out, byte);
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}
