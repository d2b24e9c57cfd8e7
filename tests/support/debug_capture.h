// The debugger output (OutputDebugStringA) of one scope, as text; the hook
// that was there before comes back when the scope ends, however it ends.
//
//   DebugCapture capture;
//   builder.add_edge(f, 99);
//   EXPECT_NE(capture.text().find("out of range"), std::string::npos);
#pragma once

#include <string>

#include "platform/win32/debug_output.h"

class DebugCapture {
 public:
  DebugCapture() {
    m_previous = platform::set_debug_output_hook([this](const char* text) { m_text += text; });
  }
  ~DebugCapture() { platform::set_debug_output_hook(m_previous); }
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  const std::string& text() const { return m_text; }

 private:
  std::string m_text;
  platform::DebugOutputHook m_previous;
};
