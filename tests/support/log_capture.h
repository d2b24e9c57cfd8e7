// The log's lines of one scope, in a stream that lives as long as the
// scope: the log points back at the stream it had when the scope ends,
// however it ends, so a failed ASSERT that returns early leaves no log
// pointing at a stream gone out of scope.
//
//   LogCapture log;
//   load_scene_file("missing.orx");
//   EXPECT_NE(log.text().find("Failed to load scene"), std::string::npos);
#pragma once

#include <ostream>
#include <sstream>
#include <string>

#include "node/util/log.h"

class LogCapture {
 public:
  LogCapture() : m_previous(g_log) { set_log_stream(&m_stream); }
  ~LogCapture() { set_log_stream(m_previous); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return m_stream.str(); }
  void clear() { m_stream.str(""); }

 private:
  std::ostream* m_previous;
  std::ostringstream m_stream;
};
