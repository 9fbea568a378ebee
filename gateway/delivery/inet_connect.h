// inet_connect moved to core (the MMS service centre connects to
// its mail server with it too); this header keeps older includes working.
#pragma once
#include "core/inet_connect.h"
