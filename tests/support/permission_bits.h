// Makes file permission bits stop the calling thread, as they stop a user,
// even when the tests run as root: root reads and writes whatever the bits
// say through two capabilities, which this lowers for the calling thread
// only and raises again when it goes away.
//
//   PermissionBitsApply bits;
//   if (!bits.active()) GTEST_SKIP() << bits.why_not();
//   ::chmod(path, 0);  // now a read fails with "Permission denied"
#pragma once

#include <string>

class PermissionBitsApply {
 public:
  PermissionBitsApply();
  ~PermissionBitsApply();
  PermissionBitsApply(const PermissionBitsApply&) = delete;
  PermissionBitsApply& operator=(const PermissionBitsApply&) = delete;

  // Whether permission bits now stop this thread.
  bool active() const { return m_active; }
  // Why not, when they do not.
  const std::string& why_not() const { return m_why_not; }

 private:
  bool m_active = false;
  bool m_lowered = false;
  unsigned m_effective = 0;  // the first word of the effective set before
  std::string m_why_not;
};
