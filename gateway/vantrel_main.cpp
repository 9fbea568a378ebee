// Entry point of the gateway program.
#include "gateway/core/gwmain.h"

int main() { return gw::GatewayMain(); }
