// For programs that link the EC update driver's code directly: the driver's dead
// loop (CpuDeadLoop, where it stops the boot) comes back to the innermost
// HaltsIn(), as it comes back to the dispatcher in a boot. Nothing the driver would
// have done after it runs.
#pragma once

#include <csetjmp>

namespace testing_support {

extern std::jmp_buf *gDriverHaltTarget;

// Runs `body`; true when the driver code it called entered its dead loop.
template <typename F>
bool HaltsIn(F &&body) {
  std::jmp_buf target;
  gDriverHaltTarget = &target;
  if (setjmp(target) == 0) {
    body();
    gDriverHaltTarget = nullptr;
    return false;
  }
  gDriverHaltTarget = nullptr;
  return true;
}

}  // namespace testing_support
