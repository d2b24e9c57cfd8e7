/*
 * Copies, moves and grows Point3Array: a copy allocates exactly the source's count, a move leaves
 * the source empty with no block, and resizing reallocates only past the capacity.
 */
#include "node/geometry/point_array.h"

#include <algorithm>
#include <utility>

Point3Array::Point3Array(const Point3Array& other)
    : count_(other.count_),
      capacity_(other.count_),
      data_(other.count_ ? new Point3[other.count_] : nullptr) {
  std::copy_n(other.data_.get(), other.count_, data_.get());
}

Point3Array& Point3Array::operator=(const Point3Array& other) {
  if (this != &other) *this = Point3Array(other);
  return *this;
}

Point3Array::Point3Array(Point3Array&& other) noexcept
    : count_(std::exchange(other.count_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      data_(std::move(other.data_)) {}

Point3Array& Point3Array::operator=(Point3Array&& other) noexcept {
  count_ = std::exchange(other.count_, 0);
  capacity_ = std::exchange(other.capacity_, 0);
  data_ = std::move(other.data_);
  return *this;
}

void vec3_array_resize(Point3Array& array, uint32_t n) {
  // Growing inside the capacity zeroes nothing: shrink 5 to 2, grow to 4, and points 2 and 3 keep
  // their old values.
  if (n <= array.capacity_) {
    array.count_ = n;
    return;
  }
  std::unique_ptr<Point3[]> block(new Point3[n]());
  std::copy_n(array.data_.get(), array.count_, block.get());
  array.data_ = std::move(block);
  array.count_ = array.capacity_ = n;
}
