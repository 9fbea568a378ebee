// alert_mail: the operator's service events, written to the event store and
// e-mailed to the alert recipients.
//
// Contract:
//  - ReportServiceEvent(type, text) is the one way the programs report a
//    service event: unless [KORVEL] DisableEventLog is true it goes to the
//    event store under kEventSource, then to ReportEventToEMail (also when
//    the store could not take it).
//  - ReportEventToEMail(type, text) reads its settings (kAlertMailKeys) at
//    every call. Nothing happens without recipients or when the type's
//    AlertEMailSend key is false. Without AlertEMailSMTPServer one file per
//    recipient is dropped into <ProgramData>/MMSCOUT/ (AlertMailFileText,
//    named "%08X.RFC", written under a ".~" name and renamed into place,
//    never replacing a file). With a server the mail goes out over SMTP
//    (smtp_client.h):
//    plain, STARTTLS, or TLS from the first byte when the server sends no
//    plain greeting within 3 s; the certificate and host name are checked.
//    AUTH LOGIN is used only inside TLS (a user name without TLS gives a
//    debug line and no mail); the password is never logged. The dialogue
//    has its own limits (15 s to connect, kAlertDialogueSeconds for the
//    whole exchange) and does not stop on shutdown, so an alert raised
//    while the process stops completes or gives up by itself. Every failure
//    is one debug line (tag "ReportEventToEMail"); nothing is retried.
//  - Subject words by meaning: "Information", "ERROR", "Warning".
//  - The event text goes into the mail dot-stuffed with CR LF line ends
//    (SMTPDotStuff), in SMTP and in the MMSCOUT file alike.
//  - Any thread may call; calls take no lock and wait for the whole
//    exchange.
#pragma once
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "core/key_table.h"
#include "platform/base/eventlog.h"

namespace core {

inline constexpr int kAlertConnectSeconds = 15;
inline constexpr int kAlertDialogueSeconds = 120;

// [KORVEL] keys of the alert mail and the queue-size alert.
struct AlertMailSettings {
  char AlertEMailRecip[151];
  int32_t AlertEMailSendInfo;
  int32_t AlertEMailSendError;
  int32_t AlertEMailSendWarning;
  char AlertEMailSender[151];
  char AlertEMailSMTPServer[151];
  int32_t AlertEMailSMTPPort;
  int32_t AlertEMailSMTPUseSSL;
  char AlertEMailSMTPUser[151];
  char AlertEMailSMTPPass[151];
  int32_t DisableEventLog;
  int32_t AlertEMailQueueSize;
};
extern const KeySpec kAlertMailKeys[12];

AlertMailSettings ReadAlertMailSettings();

void ReportServiceEvent(EventType type, const char* text);
void ReportEventToEMail(EventType type, const char* text);

const char* AlertSubjectWord(EventType type);
// The recipients of an AlertEMailRecip list: split at ',', blanks around
// each item removed, empty items skipped.
std::vector<std::string> SplitAlertRecipients(const char* list);
// The sender: AlertEMailSender, else "dudezov@" + [MMSC] DomainName, else
// "dudezov@" + [MMSC] HostName (default "dudezov").
std::string AlertSender(const AlertMailSettings& settings);
// The whole MMSCOUT file for one recipient (eight lines, CR LF each).
std::string AlertMailFileText(const std::string& recipient, const std::string& sender, EventType type,
                              const char* text);

}  // namespace core
