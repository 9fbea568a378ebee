// api: the engine's entry points as C++ functions in namespace plomet, one
// for each exported C entry point of plomet.h, with the same name and type
// (made from plomet_entries.h); exports.cpp forwards to them. Unit tests
// call these directly.
#pragma once
#include "platform/plomet/plomet.h"

namespace plomet {

#define PLOMET_ENGINE_FUNCTION(need, result, name, params, args) decltype(::name) name;
PLOMET_ENTRY_POINTS(PLOMET_ENGINE_FUNCTION)
#undef PLOMET_ENGINE_FUNCTION

}  // namespace plomet
