// modem_session: the state a GSM modem sender thread keeps, and the steps
// of its life: bringing the modem into a known state (InitialiseModem),
// sending one message (SendModemMessage), reading its storages
// (ModemReceiveMessages), recovering after errors and closing.
//
// Contract:
//  - A ModemSession lives from the kind's set-up to its tear-down (across
//    reconnect rounds); only its sender thread touches it.
//  - InitialiseModem runs the fixed AT sequence on an open device and
//    returns an empty text on success, else the failure text of the step
//    that failed ("Modem Failure -- ..."). A PIN is sent at most once per
//    PIN setting: after the SIM refused it, or when the SIM asks for its
//    PUK, no PIN is sent until the setting changes, and the initialisation
//    fails with a text that says so (a SIM locks after three wrong PINs).
//  - SendModemMessage submits one message with AT+CMGS (PDU or text mode),
//    with the Wavecom 512/513 retries, and fills in the result; a failure
//    sets the modem error flag. The PDU and texts never hold the PIN.
//  - Text mode carries text in the modem's character set (AT+CSCS):
//    "GSM", "IRA", "8859-1", "PCCP437" (as Latin-1) or "UCS2". A character
//    the set cannot carry (in "GSM" also the extension characters, which
//    would need the ESC that cancels a text, and "@") fails the message ("ERROR - character not
//    supported by the modem's character set (<set>)") instead of going out
//    garbled. ToModemCharset / FromModemCharset convert.
//  - ModemReceiveMessages polls the storages (AT+CPMS, AT+CMGL, AT+CMGD)
//    and hands each message to the inbound side; a stored message is
//    deleted only after its hand-over reported it stored. False when the
//    modem failed to answer the polling commands.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "gateway/delivery/connection_settings.h"
#include "gateway/delivery/modem/modem_io.h"
#include "gateway/delivery/modem/modem_open.h"
#include "gateway/delivery/send_outcome.h"
#include "gateway/delivery/sender_kinds.h"

namespace gw {

using namespace core;

struct ModemSession : SenderLink {
  std::string name;  // the connection name
  ModemDevice device;
  TAPILineApp tapi;
  void* allocation = nullptr;  // Gastrov's handle while the modem is ours
  ModemLink link;
  // Learned by the initialisation.
  bool wavecom = false;
  bool phase2 = false;
  bool textMode = false;
  bool receiving = false;
  bool fullTest = true;
  bool storageSM = false, storageME = false, storageSR = false, storageMT = false;
  std::string storage;     // the storage messages are received into
  std::string smsc;        // configured or learned
  std::string ownNumber;   // PhoneNumber or learned from AT+CNUM
  std::string cnmiRelease; // sent at close when reception was set up
  std::string charset = "GSM";  // AT+CSCS of text mode
  bool extraCR = false;
  bool testZeroMR = false;  // [KORVEL] TestZeroMR: every reference 0
  uint32_t delayAfterSend = 0;
  // The send loop.
  bool modemError = false;
  unsigned errorCount = 0;
  time_t lastSuccess = 0;
  time_t lastTest = 0;
  int64_t lastPollMs = 0;
  time_t lastReceived = 0;
  int newMessage = 0;
  int ackPending = 0;
  unsigned pollCounter = 0;
  bool hardReset = false;
  bool released = false;  // left the loop to give the modem to another user
  uint64_t pacingStamp = 0;
  // Across rounds.
  time_t errorPeriodStart = 0;
  std::string refusedPin;  // the PIN setting the SIM refused (or PUK asked)
  bool pukAsked = false;
  std::vector<char> receiveBuffer;  // 64 KB for polls
};

inline constexpr size_t kModemReceiveBufferSize = 65552;

std::string InitialiseModem(ModemSession& s, const ModemSet& set);
void SendModemMessage(ModemSession& s, SenderState& state, QueuedMessage& message, SendResult& result);
bool ModemReceiveMessages(ModemSession& s, const ModemSet& set);

// The SMSC learning after a "+CMS ERROR: 330": true when a number was
// learned (then the session's smsc holds it).
bool LearnSMSCAddress(ModemSession& s);

// Sends the command ("\r" appended when missing) and reads the answer for
// seconds; written tells whether it went out. The answer is empty when
// nothing came.
std::string ModemAsk(ModemSession& s, const std::string& command, int seconds, bool* written = nullptr);

// CommandPreInit<n> and the like (keyFormat holds "%u"): each key of the
// connection's section up to the first absent one, sent with 30 s for the
// answer.
void SendNumberedModemCommands(ModemSession& s, const char* keyFormat);
// Reads up to count answers of one second each into the trace ("IN: ").
void DrainModemAnswers(ModemSession& s, int count);

bool ToModemCharset(const std::string& charset, const char* utf8, std::string& out);
std::string FromModemCharset(const std::string& charset, const std::string& text);

}  // namespace gw
