// Fan header type detection.
#include "FanControlDxe/FanControlDxe.h"

// Detection of the header's output type from its detect pad is not wired in yet:
// the stored type is kept and reported unchanged.
BOOLEAN FanUpdateHeaderType(const FanChannel *Channel) {
  (void)Channel;
  return FALSE;
}
