// provision_mms: the Type=MMS requests of /PROVISION (see provision.h):
// Add, Modify and Delete of the MMS centre's phone accounts.
#pragma once
#include "gateway/admin/provision.h"

namespace gw {

ProvisionOutcome ProvisionMMS(const ProvisionParams& p, const ProvisionCaller& caller);

}  // namespace gw
