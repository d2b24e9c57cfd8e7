/*
 * Forwards each accessor to the application's menu table of the same name, so tests read the
 * tables the application itself uses.
 */
#include "support/gui/static_menu_lists.h"

#include "app/app_gui.h"

namespace static_menus {

IList* top() { return app_menus::top(); }
IList* file() { return app_menus::file(); }
IList* window() { return app_menus::window(); }
IList* options() { return app_menus::options(); }
IList* import_list() { return app_menus::import_list(); }

}  // namespace static_menus
