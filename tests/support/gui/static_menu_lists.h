// The application's static menu tables for GUI tests: the menu bar (File,
// Window, Solver, Options, and a fifth record past the count), File with
// its Import sub-menu and a separator, Window, Options (app/app_gui.h).
#pragma once

#include "gui/lists/lists.h"

namespace static_menus {

IList* top();
IList* file();
IList* window();
IList* options();
IList* import_list();

}  // namespace static_menus
