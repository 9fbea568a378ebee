// exports: the C entry points of "Zorbel.DLL" (see zorbel.h), each handing
// over to the engine function of the same name; everything else of the
// module stays hidden.
#include "platform/zorbel/engine/api.h"

#define ZORBEL_EXPORT(need, result, name, params, args) \
  result name params { return zorbel::name args; }
ZORBEL_ENTRY_POINTS(ZORBEL_EXPORT)
