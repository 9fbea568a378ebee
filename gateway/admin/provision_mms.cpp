// provision_mms: MMSC accounts through /PROVISION (see provision_mms.h).
#include "gateway/admin/provision_mms.h"

namespace gw {

// The MMS centre's user store comes with the MMS centre; until then MMS
// requests are refused without touching anything.
ProvisionOutcome ProvisionMMS(const ProvisionParams&, const ProvisionCaller&) {
  return {true, "MMSC user store not available", {}};
}

}  // namespace gw
