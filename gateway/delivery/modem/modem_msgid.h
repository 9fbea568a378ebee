// modem_msgid: telling which sent message a modem's status report is about.
//
// Contract:
//  - A modem only gives an 8-bit reference, shared by all recipients, so
//    the key is "%02X-" + the last eight characters of the recipient (the
//    whole number when shorter): ModemMessageIdKey.
//  - ParseCMGSReference: the number after "+CMGS:" (case-insensitive,
//    blanks skipped); 0 when there is none or it is not 1..255.
//  - ModemMessageIdAdd stores the key with the queue file name (cut at its
//    first ".", at most 249 characters) as local message id in the
//    message-id store under the modem's name; 0 when the reply holds no
//    usable reference or the store refused.
//  - ModemMessageIdGet looks up "<report id>-<last eight>" when a report
//    id is given, then the reference key; true with the local id and the
//    account when either was found.
//  - Any thread; the store does its own locking.
#pragma once
#include <string>

namespace gw {

std::string ModemMessageIdKey(const std::string& prefix, const char* recipient);
unsigned ParseCMGSReference(const char* reply);
int ModemMessageIdAdd(const char* modem, const char* reply, const char* queueFileName, const char* account,
                      const char* sender, const char* recipient);
bool ModemMessageIdGet(const char* modem, const char* reportId, unsigned reference, const char* recipient,
                       std::string& localMessageId, std::string& account);

}  // namespace gw
