// account_store: writes to the SMS user store that keep each account's
// receive flag file (USERS/<account>/RECV.FLG) in step with its record.
//
// Contract:
//  - WriteSMSAccount adds or replaces the record (SMSAddUser) and then
//    makes RECV.FLG agree with its receive flag: created (with the account
//    folder) when set, removed when not. DeleteSMSAccount removes the
//    record and the flag file. Both return false when the store refused
//    the change (the flag file is then left alone); a flag file that
//    cannot be made is written to the debug log and does not undo the
//    record.
//  - SetReceiveFlagFile is the flag-file step alone (start-up reconciles
//    every account with it).
//  - The inbound side looks the flag file up on every message, so a change
//    made here while the gateway runs takes effect at once.
//  - Any thread; the handle is the caller's, for one thread at a time.
#pragma once
#include "platform/quillet/quillet.h"

namespace gw {

bool WriteSMSAccount(SMSUserHandle handle, const SMSAccountRecord& rec);
bool DeleteSMSAccount(SMSUserHandle handle, const char* userName);
// False when the flag file should exist and could not be made.
bool SetReceiveFlagFile(const char* userName, bool receive);

}  // namespace gw
