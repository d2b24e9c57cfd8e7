/*
 * Keeps the global log stream and the one process-wide mutex that guards it. LogLine holds the
 * mutex for its whole life, and log_line_within only tries it for a bounded time. Both escaping
 * functions write escapes through the same two-hex-digit helper.
 */
#include "node/util/log.h"

#include <cstdint>

#include "platform/utf8.h"

std::ostream* g_log = nullptr;

namespace {
// The function-local static exists at first use, whatever the order of static initialisation.
// Being recursive, it lets a thread that already holds a line take the lock again.
std::recursive_timed_mutex& log_mutex() {
  static std::recursive_timed_mutex mutex;
  return mutex;
}
}  // namespace

void set_log_stream(std::ostream* stream) {
  std::lock_guard<std::recursive_timed_mutex> lock(log_mutex());
  g_log = stream;
}

bool log_line_within(std::string_view line, std::chrono::milliseconds wait) {
  // The timed attempt returns as soon as the lock is free, or at once for the thread that already
  // holds it.
  std::unique_lock<std::recursive_timed_mutex> lock(log_mutex(), wait);
  if (!lock.owns_lock() || !g_log) return false;
  *g_log << line << '\n';
  g_log->flush();
  return true;
}

// m_lock is declared before m_out, so g_log is read only after the lock is held.
LogLine::LogLine(bool newline) : m_lock(log_mutex()), m_out(g_log), m_newline(newline) {}

LogLine::~LogLine() {
  if (!m_out) return;
  if (m_newline) *m_out << '\n';
  m_out->flush();
}

namespace {
// For example, byte 0x1b becomes "\x1b", and 0xe9 becomes "\xe9".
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

// Only bytes below 0x20 and 0x7F count; bytes from 0x80 upward pass through escape_log_text
// unchanged.
bool is_control(uint32_t character) { return character < 0x20 || character == 0x7F; }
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
  for (size_t i = 0; i < text.size();) {
    const platform::Utf8Char c = platform::utf8_decode(text, i);
    // A decoded length of 0 means no valid UTF-8 sequence starts at i, so one byte is escaped and
    // the scan moves on by one.
    if (c.length == 0) {
      // A byte that starts no valid sequence.
      append_escape(out, static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if (platform::is_control_character(c.character)) {
      for (size_t k = 0; k < c.length; ++k) append_escape(out, static_cast<unsigned char>(text[i + k]));
    } else {
      out.append(text.substr(i, c.length));
    }
    i += c.length;
  }
  return out;
}
