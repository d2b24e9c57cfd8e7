// Point3Array: a growable array of points whose capacity grows to exactly
// the count asked for, as the self-building render objects expect when
// they size their corner lists.
#pragma once

#include <cstdint>
#include <memory>

#include "node/geometry/math_types.h"

class Point3Array {
 public:
  Point3Array() = default;
  Point3Array(const Point3Array& other);
  Point3Array& operator=(const Point3Array& other);
  Point3Array(Point3Array&& other) noexcept;
  Point3Array& operator=(Point3Array&& other) noexcept;
  ~Point3Array() = default;

  uint32_t count() const { return count_; }
  uint32_t capacity() const { return capacity_; }
  Point3* data() { return data_.get(); }
  const Point3* data() const { return data_.get(); }
  Point3& operator[](uint32_t i) { return data_[i]; }
  const Point3& operator[](uint32_t i) const { return data_[i]; }

 private:
  friend void vec3_array_resize(Point3Array& array, uint32_t n);
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  std::unique_ptr<Point3[]> data_;
};

// n <= capacity: count = n, the block and its capacity are kept. Otherwise
// a new block of exactly n points takes the old points (new ones are
// zero) and count = capacity = n.
void vec3_array_resize(Point3Array& array, uint32_t n);
