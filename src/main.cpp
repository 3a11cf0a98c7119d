/*
 * Hands control to runServer and returns its result as exit status.
 */
#include "server/startup.h"

int main() { return zentrik::server::runServer(); }
