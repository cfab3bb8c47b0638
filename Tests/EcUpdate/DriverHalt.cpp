/*
 * Sends the driver's dead loop back to the innermost HaltsIn() through the jump buffer it
 * registered, and aborts when none is registered.
 */
#include "DriverHalt.h"

#include <Library/IoLib.h>

#include <cstdio>
#include <cstdlib>

namespace testing_support {
std::jmp_buf *gDriverHaltTarget = nullptr;
}  // namespace testing_support

void CpuDeadLoop() {
  if (testing_support::gDriverHaltTarget == nullptr) {
    std::fprintf(stderr, "CpuDeadLoop outside of testing_support::HaltsIn\n");
    std::abort();
  }
  std::longjmp(*testing_support::gDriverHaltTarget, 1);
}
