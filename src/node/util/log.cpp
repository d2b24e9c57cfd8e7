#include "node/util/log.h"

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

std::string escape_log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}
