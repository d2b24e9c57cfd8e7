// The log stream: one global output stream that receives the diagnostic
// lines of every subsystem, one whole line at a time.
//
//   log_line() << "Registered nodes";         // text, then "\n" and a flush
//   log_line() << "uid " << 12 << " at " << 1.5f;
//
// A line is built under a process-wide lock from its first insertion to its
// line feed, so lines written from several threads never interleave. Before
// set_log_stream the log discards its lines, and a line with no stream to
// take it formats nothing (loads log a line per node; their cost should not
// fall on a program that keeps no log).
//
// Texts that come from outside (resource names, node names, tags and keys
// read from documents) go in through log_name, which writes their control
// characters as escapes ("\r", "\n", "\t", "\x1b", and the C1 controls
// by their bytes, "\xc2\x85"), so that a name can neither split its line
// nor forge one. The log is UTF-8, as the program's texts are: log_name
// writes every other character as it is, in any script, and each byte that
// is not part of valid UTF-8 (a file name on disk may hold any bytes) as
// an escape too ("\xe9"), so the log stays valid UTF-8 and the byte can
// still be read from it.
//
//   log_line() << "Attempting to connect to: " << log_name(name);
#pragma once

#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

// A text to be logged with its control characters escaped.
struct LogName {
  std::string_view text;
};
inline LogName log_name(const char* text) { return LogName{text ? std::string_view(text) : "(null)"}; }
inline LogName log_name(const std::string& text) { return LogName{text}; }
// The text with its C0 control characters and DEL escaped and every other
// byte kept (a line for the GUI's pages, which show what is not UTF-8 as
// the font's placeholder).
std::string escape_log_text(std::string_view text);
// The form log_name writes.
std::string log_form(std::string_view text);

// The stream of the log; null until set_log_stream.
extern std::ostream* g_log;

// Stores the stream as the log. Tests may set it again to capture lines.
void set_log_stream(std::ostream* stream);

// One log line. Holds the log's lock for its lifetime; ends the line with a
// line feed and a flush when it goes away, unless made with newline false
// (the fetcher's socket error code is the only output without one).
class LogLine {
 public:
  explicit LogLine(bool newline = true);
  ~LogLine();
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;

  template <typename T>
  LogLine& operator<<(const T& value) {
    if (m_out) *m_out << value;
    return *this;
  }
  LogLine& operator<<(const char* text) {
    if (m_out) *m_out << (text ? text : "(null)");
    return *this;
  }
  LogLine& operator<<(const LogName& name) {
    if (m_out) *m_out << log_form(name.text);
    return *this;
  }

 private:
  std::unique_lock<std::recursive_timed_mutex> m_lock;
  // The log's stream when the line began (read under the lock); null when
  // no stream takes the line.
  std::ostream* m_out;
  bool m_newline;
};

inline LogLine log_line() { return LogLine(true); }
// Text without a line end (flushed at the end of the statement).
inline LogLine log_text() { return LogLine(false); }

// Writes the line (as it is, then a line feed and a flush) when the log's
// lock comes free within wait; false when it does not, or when no stream
// takes the line. For a thread that must not wait for a line another
// thread may never finish: the quit's backstop, which ends the program
// while the GUI thread is stuck, perhaps in the middle of a line of its
// own.
bool log_line_within(std::string_view line, std::chrono::milliseconds wait);
