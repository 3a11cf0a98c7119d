#include "platform/memory.h"

#include <malloc.h>

namespace zentrik::platform {

void tuneAllocator() {
  mallopt(M_ARENA_MAX, 4);
  // Fixed thresholds: glibc would otherwise raise them after the first large free and keep later
  // large blocks in the arenas.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

}  // namespace zentrik::platform
