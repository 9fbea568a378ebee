// exports: the C entry points of "Plomet.DLL" (see plomet.h), each handing
// over to the engine function of the same name. Their declarations in
// plomet.h give them C names and default visibility; everything else of
// the module stays hidden.
#include "platform/plomet/engine/api.h"

#define PLOMET_EXPORT(need, result, name, params, args) \
  result name params { return plomet::name args; }
PLOMET_ENTRY_POINTS(PLOMET_EXPORT)
