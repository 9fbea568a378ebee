// modem_kind: the GSM modem kind of the sender thread (every connection
// name without another kind's prefix: a device path, a name with a
// DevicePath, "IPModem - host:port").
//
// Contract:
//  - Set-up binds Gastrov (the modem sharing with data use) and makes the
//    thread's ModemSession; with ReceiveMMS it starts the inbound MMS
//    thread of the modem (StartInboundMMSThreadHook).
//  - Connect: the modem allocated from Gastrov when it is loaded (a busy
//    modem writes "Modem Busy or Unavailable" and is asked for again after
//    a step, without counting a failure); a pending USB re-enable; the
//    device opened (failure: kModemOpenFailedText) and initialised
//    (InitialiseModem's failure text). Each failed initialisation starts
//    or continues the error period of the long recovery.
//  - While connected the scan passes send through SendModemMessage. After
//    each file and each pass a modem error is tested in place (at most 50
//    times in a row, and not after 15 minutes without a success once more
//    than 5 errors came); an error the test does not clear ends the link,
//    which closes and reopens the modem. Storages are polled every
//    ReceivePoll (at once after a new-message announcement); a failed poll
//    is a modem error. Every 180 s the modem is tested.
//  - Another user waiting for the modem (Gastrov) gets it once no message
//    was received for MMSModeSwitchTimeout seconds: "Releasing modem for
//    other activities", close, and the next round asks for it again.
//  - Close: the CNMI release command (unless a hard reset was done), the
//    device closed, the modem released (2 s before, 5 s after; 15 s after
//    a hard reset).
//  - Long error recovery: with RebootOnModemError, once initialisations
//    have failed for more than 599 s: the USB device disabled (with
//    ResetUSBDevices) and USBReEnable=Yes written for the next start, the
//    init-error notice, the error event "Gateway restart initiated to
//    recover modem %s", then the gateway stops for its supervisor to start
//    it again. The host is never rebooted. Before that, each retry with
//    ResetUSBDevices enables the USB device.
#pragma once
#include <string>

#include "gateway/delivery/send_outcome.h"
#include "gateway/delivery/sender_kinds.h"

namespace gw {

using namespace core;

inline constexpr const char* kModemBusyText = "Modem Busy or Unavailable";
inline constexpr const char* kModemRestartEvent = "Gateway restart initiated to recover modem %s";

bool ModemSetUp(SenderState& state);
bool ModemConnect(SenderState& state, std::string& errorText);
void ModemDisconnect(SenderState& state);
void ModemTearDown(SenderState& state);
void ModemSend(SenderState& state, QueuedMessage& message, SendResult& result);
void ModemApplyDefaults(SenderState& state, SMSMessageRecord& record);
bool ModemCheckLink(SenderState& state);
void ModemEndOfPass(SenderState& state, uint32_t sent);

// The long error recovery, run before each connect after failures; true
// when it stopped the gateway.
bool RecoverModemAfterLongError(SenderState& state);

// The inbound MMS thread of a modem (the inbound side sets it; null: none).
extern void (*StartInboundMMSThreadHook)(const char* connectionName);

}  // namespace gw
