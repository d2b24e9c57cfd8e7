// The texts of a list's elements in order, as a list view or a picture wall
// shows them.
#pragma once

#include <string>
#include <vector>

#include "node/node_list.h"

namespace halvren_test {

inline std::vector<std::string> list_texts(IList* list) {
  std::vector<std::string> texts;
  IListIterator* it = nullptr;
  IListIterator* end = nullptr;
  list->begin(&it);
  list->end(&end);
  for (; it->not_equal(end); it->next()) texts.push_back(it->get_text());
  it->Release();
  end->Release();
  return texts;
}

}  // namespace halvren_test
