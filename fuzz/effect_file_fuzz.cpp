// The effect-file parser over arbitrary text: every input either fails with
// a message that names the file and a line, or yields a description whose
// parameter nodes all lie inside the value store.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/d3dx/d3dx_effect_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::fx::EffectDescription d;
  std::string errors;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!platform::fx::parse_effect(text, "fuzz.fx", &d, &errors)) {
    if (errors.rfind("fuzz.fx(", 0) != 0) __builtin_trap();
    return 0;
  }
  for (const auto& p : d.parameters)
    if (uint64_t(p.offset) + p.size > d.defaults.size()) __builtin_trap();
  for (const auto& t : d.techniques)
    for (const auto& pass : t.passes)
      if (pass.vertex_glsl.empty() || pass.fragment_glsl.empty()) __builtin_trap();
  return 0;
}
