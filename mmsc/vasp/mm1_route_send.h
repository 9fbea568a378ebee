// mm1_route_send: the send step of an MM1 route (the route-kind table's MM1
// row): one batch of a queued message posted as an m-send-req, directly to
// the Server over HTTP(S) or through a WAP gateway with Gastrov's WSP calls
// (optionally over a dial-up connection on a borrowed modem).
//
// Contract:
//  - SendMM1Batch ends in one outcome of route_thread.h: reports are not
//    carried (DropRouteReport "MMSOUT-DeliveryReport"); a queued message
//    without Content-Type is refused ("Invalid Message Format"); modem
//    busy, dial-up, socket, WSP connect and the direct post's socket,
//    connect and TLS failures are connection failures; no reply and an
//    unknown HTTP status are temporary failures; a reply that is refused
//    (mm1_route.h) gives "Rejected" reports with "Message Rejected by
//    MMSC"; an accepted one completes the batch with the peer's id.
//  - Through a WAP gateway (WAPGatewayIP set, Gastrov bound) the modem and
//    the dial-up connection taken for a batch stay held by the calling
//    thread (MM1ModemHold below) for the next batch; the sender thread
//    gives them back with ReleaseMM1ModemHold when another user asks for
//    the modem in an idle scan, after connection failures and when it
//    ends: hang-up first, then the modem, each between its "Before"/"After"
//    debug lines.
//  - Dial-up is not available on this platform (Gastrov answers RAS error
//    797): such a failure also reports a warning event once a day saying
//    so, and that an empty WAPGatewayIP posts directly.
//  - Runs on the route's sender thread only; the hold is that thread's.
#pragma once
#include <string>

#include "mmsc/vasp/route_thread.h"

namespace mmsc {

void SendMM1Batch(RouteThreadState& thread, RouteBatch& batch);

// The calling thread's modem and dial-up connection (Gastrov).
struct MM1ModemHold {
  void* modem = nullptr;     // Gastrov's handle; null: none held
  std::string modemName;     // of the held modem
  std::string profile;       // dial-up profile that is connected; empty: none
};
MM1ModemHold& ThisThreadMM1ModemHold();

// True when this thread holds a modem that another user of Gastrov waits
// for.
bool MM1ModemWanted();

// Hangs up a connected profile ("Before WSPRasHangUp (<mark>) - %s", the
// mark left out with its brackets when empty) and releases a held modem;
// nothing when neither is held.
void ReleaseMM1ModemHold(const char* mark);

}  // namespace mmsc
