// gateway_main: start-up, the one-second main loop and shutdown of the
// gateway process. Returns the process exit code.
#pragma once
namespace gw {
int GatewayMain();
}
