// Entry point of the gateway program.
#include "gateway/core/gateway_main.h"

int main() { return gw::GatewayMain(); }
