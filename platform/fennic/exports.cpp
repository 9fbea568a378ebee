// exports: the C entry points of "Fennic.DLL" (see fennic.h), each handing
// over to the engine function of the same name; everything else of the
// module stays hidden.
#include "platform/fennic/engine/api.h"

#define FENNIC_EXPORT(need, result, name, params, args) \
  result name params { return fennic::name args; }
FENNIC_ENTRY_POINTS(FENNIC_EXPORT)
