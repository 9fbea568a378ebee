// Entry point of the gateway program.
#include "gateway/main/gwmain.h"

int main() { return gw::GatewayMain(); }
