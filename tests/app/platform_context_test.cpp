// The platform context: the key table and DirectInput's lifetime.
#include "app/platform_context.h"

#include <gtest/gtest.h>

#include "platform/win32/win32_api.h"

namespace {

// Listed virtual keys map to their code; the unlisted cases 65, 13, 300 and 255 must all give 0.
TEST(PlatformContextTest, KeyTableMapsTheListedKeysOnly) {
  struct Case {
    uint32_t virtual_key;
    uint32_t code;
  };
  // Some listed keys keep their own value (12, 16, 17, 19), while others move, such as 20 to 301
  // and 46 to 127.
  const Case cases[] = {{12, 12},   {16, 16},   {17, 17},   {19, 19},   {20, 301},  {33, 280},  {34, 281},
                        {35, 279},  {36, 278},  {37, 276},  {38, 273},  {39, 275},  {40, 274},  {45, 277},
                        {46, 127},  {96, 256},  {105, 265}, {106, 268}, {107, 270}, {109, 269}, {110, 266},
                        {111, 267}, {112, 282}, {126, 296}, {144, 300}, {145, 302}, {65, 0},    {13, 0},
                        {300, 0},   {255, 0}};
  CPlatformContext context;
  for (const Case& c : cases) {
    // map_virtual_key sets the code that current_key_code reads, so each case is checked right
    // after its own mapping.
    context.map_virtual_key(c.virtual_key);
    EXPECT_EQ(context.current_key_code(), c.code) << c.virtual_key;
  }
}

TEST(PlatformContextTest, OutsideMouseLookTheInputStateStaysZero) {
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = DefWindowProcA;
  window_class.lpszClassName = "PlatformContextTest";
  RegisterClassA(&window_class);
  HWND window = CreateWindowExA(0, "PlatformContextTest", "input", 0x00CF0000, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  CPlatformContext context;
  context.set_window(window);
  ASSERT_EQ(context.init_direct_input(window), DI_OK);
  InputState state;
  // A nonzero forward value shows that read_input writes the field rather than leaving it as it
  // was.
  state.forward = 7;
  context.read_input(&state);
  EXPECT_EQ(state.forward, 0u);
  EXPECT_EQ(state.mouse_dx, 0.0f);
  // Released with the context: nothing of DirectInput is left behind.
  context.release();
  // All three DirectInput pointers must read null after release.
  EXPECT_EQ(context.direct_input(), nullptr);
  EXPECT_EQ(context.keyboard(), nullptr);
  EXPECT_EQ(context.mouse(), nullptr);
  if (window) DestroyWindow(window);
}

}  // namespace
