// The scroll protocol between a scrollable view (the client: a list or icon
// view) and the container that shows its scroll bars (the host).
//
// The client answers where it is and how far it can go; the host moves it
// with set_scroll_position and is told when the client's position, range or
// page changes on its own (selection moved by keys, list grew). Neither
// interface is reached through a query: the host is the client's parent
// container and the client is the host's child, each found by a query on
// the node (keys 122 and 123). Units are the client's own: rows for a list
// view in row mode, pixels otherwise.
#pragma once

#include <cstdint>

#include "node/guid.h"
#include "node/values/value_types.h"
#include "render/d3d_helpers.h"

class IScrollClient {
 public:
  HALVREN_INTERFACE_ID(iid, 122)

  virtual Point2i get_scroll_position() = 0;
  // {0, 0, 0, total}: the farthest the position goes is total - page.
  virtual IntRect get_scroll_range() = 0;
  virtual Point2i get_page_size() = 0;
  // {0, 0, width, height} of everything the client shows.
  virtual IntRect get_content_size() = 0;
  // The host moves the client; caller is the host (null when none).
  virtual void set_scroll_position(void* caller, const Point2i& point) = 0;

 protected:
  ~IScrollClient() = default;
};

class IScrollHost {
 public:
  HALVREN_INTERFACE_ID(iid, 123)

  virtual Point2i get_scroll_position() = 0;
  // {0, 0, 0, total}: the farthest the position goes is total - page.
  virtual IntRect get_scroll_range() = 0;
  virtual Point2i get_page_size() = 0;
  // {0, 0, width, height} of everything the client shows.
  virtual IntRect get_content_size() = 0;
  // The client tells the host; caller is the client.
  virtual void on_scroll_position_changed(void* caller, const Point2i& value) = 0;
  virtual void on_scroll_range_changed(void* caller, const IntRect& value) = 0;
  virtual void on_page_size_changed(void* caller, const Point2i& value) = 0;

 protected:
  ~IScrollHost() = default;
};
