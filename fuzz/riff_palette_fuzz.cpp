// The RIFF palette reader over arbitrary bytes, into palettes of 256 and of
// 16 entries (exact-size buffers, so ASan sees any write past them). An
// accepted file copies at most the palette's count and only whole entries.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "render/textures/palette.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  for (uint32_t capacity : {256u, 16u}) {
    std::unique_ptr<uint8_t[]> entries(new uint8_t[capacity * 4]);
    uint32_t copied = 0;
    const bool accepted = parse_riff_palette(copy.get(), size, entries.get(), capacity, &copied);
    if (!accepted && copied != 0) __builtin_trap();
    if (accepted && (copied > capacity || kRiffPaletteHeaderSize + size_t{copied} * 4 > size)) __builtin_trap();
  }
  return 0;
}
