#include "platform/memory.h"

#include <malloc.h>

#include <cstdlib>

namespace zentrik::platform {

void tuneAllocator() {
  // glibc gives every thread that allocates an arena of its own, up to eight per core: over a
  // hundred threads that is most of the resident memory. Four serve this server as fast, and after
  // a burst of large answers they give more back than two (48 MiB against 67-74 MiB settled in
  // bench/memory_bench.sh); an operator's MALLOC_ARENA_MAX still wins.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 4);
  // Fixed thresholds: glibc would otherwise raise them after the first large free and keep later
  // large blocks in the arenas.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

}  // namespace zentrik::platform
