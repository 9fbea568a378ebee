// mm1_identify: who posted an MMS PDU: the state of one MMS PDU request and
// the identification rules that submissions, forwards and reports share.
//
// Contract:
//  - MMSRequestState is one request's record, rebuilt for every request on
//    the connection's thread; its recipient list is freed with it.
//  - IdentifyMMSRequest(s, req, target, vaspOnly): the first rule that
//    applies identifies the request:
//      1. user "localsystem" (any case) with the internal password (exact)
//         from a local address: the local system (account empty);
//      2. the subscriber number of a trusted WAP gateway's MSISDN header,
//         an MMSC user, auto-provisioned with the marker password when
//         MSISDNHeaderAutoProvision is on;
//      3. on the MM1 or EAIF path, a user name that is a service-provider
//         account: its password (exact), HTTP post allowed, and the peer in
//         its address list (empty: any): "VASP:<name>";
//      4. a user name of an MMSC user, or an alias of one: its password
//         (exact, never empty or the marker); also on the MM1 and EAIF
//         paths when no service-provider account has that name;
//      5. no user name, on the MM1 or EAIF path: a service-provider account
//         named by the peer's address with an empty password and HTTP post
//         allowed.
//    vaspOnly (EAIF delivery reports) applies rules 3 and 5 only. Password
//    rules run through the web login throttle: a held login is not
//    checked, a wrong one counts. An identified MMSC user's version marker
//    is written back when it changed. An unidentified request gets the
//    MMSC log line "MMSIN,<peer>,<user>,,User Not Defined,FAILED".
//    Debug lines under "ThreadProcessConnection"; passwords never logged.
//  - Runs on the connection's thread; the MMSC user store is read over one
//    connection per thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mmsc/core/web_routes.h"
#include "mmsc/routing/recipient_routing.h"
#include "mmsc/web/mm1_request.h"
#include "platform/dravon/dravon.h"

namespace mmsc {

struct MMSRequestState {
  uint8_t version = 0x90;  // the answer's MMS version
  uint8_t status = 0;      // 0: none yet
  MMSPathKind path = MMSPathKind::kPlain;
  std::string user;         // the user name given
  std::string account;      // MMSC user's number, "VASP:<name>", empty for the local system
  std::string sender;       // at most 100 characters
  std::string displayName;
  std::string description;  // "LocalSystem", "VASP user %s", "MMS user %s (%s)"
  std::string imsi;
  std::vector<std::string> options;
  MMSRecipientList recipients;
  std::string vaspDefaultSender;
  bool vaspForceSender = false;
  bool localSystem = false;
  bool identified = false;
  bool vasp = false;
  bool eaifRecipients = false;
  bool eaifSender = false;
  bool forward = false;
};

void IdentifyMMSRequest(MMSRequestState& s, const WebRequest& req, const MMSRequestTarget& target, bool vaspOnly);
// The MMSC user of a number over this thread's connection to the store.
bool FindMMSCUserOnThread(const std::string& number, MMSCUserRecord& record);

}  // namespace mmsc
