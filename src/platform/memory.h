#pragma once

namespace zentrik::platform {

// Sets up the C library's allocator for a server of many worker threads, once at start-up before
// any thread exists. By default glibc gives every thread that allocates an arena of its own and
// keeps what is freed there for that thread, so a burst of large answers on many workers would
// leave hundreds of megabytes held after it ends. A few shared arenas serve all threads instead,
// and every block of 128 KiB or more (an answer's text, a large result) is mapped on its own and
// goes back to the system when freed.
void tuneAllocator();

}  // namespace zentrik::platform
