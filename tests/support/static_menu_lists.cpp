/*
 * Builds the fixed menu tree once, as element arrays wrapped in static list nodes whose elements
 * point at their submenu lists. Each list is handed out as the IList taken from its node's output
 * 0.
 */
#include "support/static_menu_lists.h"

namespace static_menus {
namespace {

struct Lists {
  CListElem import_items[3] = {{"blah", 0, 0, 0, 0, nullptr}, {"blah", 0, 0, 1, 0, nullptr},
                               {"blah blah blah", 0, 0, 2, 0, nullptr}};
  // Declared before file_items, because the Import element points at it. Members are constructed
  // in declaration order.
  TStaticListArray<CListElem> import_list{import_items, 3, nullptr};
  CListElem file_items[7] = {{"New", 0, 0, 0, 0, nullptr},
                             {"Open ...", 0, 5002, 0, 0, nullptr},
                             {"Save", 0, 5003, 0, 0, nullptr},
                             {"Save as ...", 0, 5004, 1, 0, nullptr},
                             {"Import", 0, 5005, 4, 0, &import_list},
                             {"", 0x80, 0, 0, 0, nullptr},
                             {"Exit", 0, 5006, 5, 0, nullptr}};
  // Each list is given its array and an element count.
  TStaticListArray<CListElem> file{file_items, 7, nullptr};
  CListElem window_items[3] = {{"Close all", 0, 0, 0, 0, nullptr}, {"Cascade", 0, 0, 0, 0, nullptr},
                               {"Tile", 0, 0, 0, 0, nullptr}};
  TStaticListArray<CListElem> window{window_items, 3, nullptr};
  CListElem options_items[1] = {{"Toggle Overlays", 0, 5007, 0, 0, nullptr}};
  TStaticListArray<CListElem> options{options_items, 1, nullptr};
  // "File", "Window" and "Options" point at their submenu lists, while "Solver" and "Help" have
  // none.
  CListElem top_items[5] = {{"File", 0, 0, 0, 0, &file},
                            {"Window", 0, 0, 0, 0, &window},
                            {"Solver", 0x40, 0, 0, 0, nullptr},
                            {"Options", 0, 0, 0, 0, &options},
                            {"Help", 0, 0, 0, 0, nullptr}};
  TStaticListArray<CListElem> top{top_items, 4, nullptr};
};

Lists& lists() {
  // Allocated on first use and never deleted, so no destructor runs on the lists at exit.
  static Lists* all = new Lists();
  return *all;
}

// Each list node delivers its list through output 0.
IList* list_of(INode& node) { return static_cast<IList*>(node.get_output(0)); }

}  // namespace

IList* top() { return list_of(lists().top); }
IList* file() { return list_of(lists().file); }
IList* window() { return list_of(lists().window); }
IList* options() { return list_of(lists().options); }
IList* import_list() { return list_of(lists().import_list); }

}  // namespace static_menus
