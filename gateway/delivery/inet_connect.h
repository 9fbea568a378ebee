// inet_connect moved to gateway/core (the MMS service centre connects to
// its mail server with it too); this header keeps older includes working.
#pragma once
#include "gateway/core/inet_connect.h"
