// api: the engine's entry points as C++ functions in namespace zorbel, one
// for each exported C entry point of zorbel.h, with the same name and type;
// exports.cpp forwards to them. Unit tests call these directly.
#pragma once
#include "platform/zorbel/zorbel.h"

namespace zorbel {

#define ZORBEL_ENGINE_FUNCTION(need, result, name, params, args) decltype(::name) name;
ZORBEL_ENTRY_POINTS(ZORBEL_ENGINE_FUNCTION)
#undef ZORBEL_ENGINE_FUNCTION

}  // namespace zorbel
