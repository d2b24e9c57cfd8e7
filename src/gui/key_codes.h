// The program's key codes, as the window hands them to keyboard handlers
// (virtual keys mapped by the platform context; characters below 16 arrive
// as key-down with their character code).
#pragma once

#include <cstdint>

namespace key_code {
constexpr uint32_t kBackspace = 8;
constexpr uint32_t kEnter = 13;
constexpr uint32_t kShift = 16;
constexpr uint32_t kControl = 17;
constexpr uint32_t kDelete = 127;
constexpr uint32_t kUp = 273;
constexpr uint32_t kDown = 274;
constexpr uint32_t kRight = 275;
constexpr uint32_t kLeft = 276;
constexpr uint32_t kInsert = 277;
constexpr uint32_t kHome = 278;
constexpr uint32_t kEnd = 279;
constexpr uint32_t kPageUp = 280;
constexpr uint32_t kPageDown = 281;
}  // namespace key_code
