#pragma once

namespace zentrik::server {

// Runs the whole start-up sequence and then serves HTTP; returns only with a process exit code.
int runServer();

}  // namespace zentrik::server
