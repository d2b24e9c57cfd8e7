/*
 * Lowers, for the constructing thread only, the two capabilities that let a process pass over file
 * permission bits, and raises them again in the destructor. It reads the capability sets with
 * capget, clears both bits from the first effective word and writes the sets back with capset.
 * When neither bit was effective, it reports itself active without changing anything.
 */
#include "support/permission_bits.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
// CAP_DAC_OVERRIDE passes over read, write and search bits; CAP_DAC_READ_SEARCH
// over read and search bits.
constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

bool get_caps(__user_cap_data_struct (&data)[2]) {
  // Version 3 fills two data words, and pid 0 names the calling thread.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, data) == 0;
}

bool set_caps(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, data) == 0;
}
}  // namespace

PermissionBitsApply::PermissionBitsApply() {
  __user_cap_data_struct data[2]{};
  if (!get_caps(data)) {
    m_why_not = std::string("capget: ") + std::strerror(errno);
    return;
  }
  m_effective = data[0].effective;
  if ((data[0].effective & kOverrides) == 0) {
    m_active = true;
    return;
  }
  data[0].effective &= ~kOverrides;
  if (!set_caps(data)) {
    m_why_not = std::string("capset: ") + std::strerror(errno);
    return;
  }
  m_lowered = true;
  m_active = true;
}

PermissionBitsApply::~PermissionBitsApply() {
  // Only a constructor that actually cleared the bits restores the saved first effective word; on
  // every other path the thread keeps its current set.
  if (!m_lowered) return;
  __user_cap_data_struct data[2]{};
  if (!get_caps(data)) return;
  data[0].effective = m_effective;
  set_caps(data);
}
