// The program's entry: the platform layer turns argv into the command line
// WinMain splits. Kept outside src/app so the application library (which
// the tests link) has no main.
#include "app/app_main.h"
#include "platform/win32_system.h"

int main(int argc, char** argv) { return platform::run_win_main(argc, argv, WinMain); }
