#include "server/startup.h"

namespace zentrik::server {

int runServer() { return 0; }

}  // namespace zentrik::server
