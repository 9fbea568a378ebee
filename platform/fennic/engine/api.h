// api: the engine's entry points as C++ functions in namespace fennic, one
// for each exported C entry point of fennic.h, with the same name and type;
// exports.cpp forwards to them. Unit tests call these directly.
#pragma once
#include "platform/fennic/fennic.h"

namespace fennic {

#define FENNIC_ENGINE_FUNCTION(need, result, name, params, args) decltype(::name) name;
FENNIC_ENTRY_POINTS(FENNIC_ENGINE_FUNCTION)
#undef FENNIC_ENGINE_FUNCTION

}  // namespace fennic
