// CViewGroupOverlapped: the group for children that overlap (pop-up menus
// and drop-down lists over the rest). Instead of a list of children to draw
// again it keeps, per child that asked, the region it asked for minus what
// the children in front of it cover; drawing sets the scissor to each piece
// in turn, so a child behind a pop-up never paints over it. Layout,
// routing, focus, capture and reordering are those of CViewGroup.
#pragma once

#include <deque>

#include "gui/view/view_group.h"

// One pending record: the child and the part of it to draw again.
struct ViewRegion {
  IView* view = nullptr;
  RectRegion region;
};

class CViewGroupOverlapped : public CViewGroup {
 public:
  static constexpr uint32_t kClassKey = 9012415;
  HALVREN_CLASS_ID(class_id, kClassKey)
  static constexpr const char* kClassName = "CViewGroupOverlapped";

  using CViewGroup::CViewGroup;

  const GUID& get_class_id() override { return class_id(); }
  const char* get_class_name() override { return kClassName; }

  // Everything marked: every child that meets the scissor. Otherwise each
  // pending record with pieces, once per piece under a scissor set to it;
  // a record without pieces draws nothing. No background or overlay.
  void draw(CRenderContext* context) override;
  void end_redraw(CRenderContext* context) override;
  // An equal rectangle changes nothing at all.
  void set_bounds(const IntRect& rect, bool notify) override;
  bool request_child_redraw(IView* child, const RectRegion& region) override;
  bool request_child_redraw_clipped(IView* child, const IntRect& rect) override;
  void child_bounds_changed(IView* child, const IntRect& old_rect) override;

  const std::deque<ViewRegion>& pending() const { return m_pending; }

 protected:
  void on_child_removed(IView* view) override;

 private:
  // Adds r to the child's record (made when missing) and tells the child
  // (notify 0), so a child group marks everything.
  RectRegion& add_to_pending(IView* child, const IntRect& r);

  std::deque<ViewRegion> m_pending;
};
