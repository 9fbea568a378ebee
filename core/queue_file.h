// queue_file: the queued message file (SMSQueueFile), its record and its
// one loader.
//
// Contract:
//  - Format: 8-bit text, lines ending CR LF (a reader takes any control
//    character as a line end). First "[SMS]" (outbound) or "[SMS-IN]"
//    (inbound), then Key=Value lines in any order, then optionally the
//    "[ErrorDetail]" section (retry.h). Unknown keys are kept and ignored.
//  - Only Data carries escapes: \r, \n and \\ (EscapeQueueData); writers
//    remove control characters from every other value, so a value can never
//    start a new line or key. The Append* helpers below are the way to
//    write them. Data keeps every other byte, TAB and the other control
//    characters included: its value ends only at CR, LF or NUL.
//  - LoadSMSMessage zeroes the record, then fills it from the file at the
//    handle's position: the section line is found skipping what comes
//    before it; keys are matched ignoring case by their start, "="
//    included, the first matching key of the table taking the line; values
//    end at the first control character (Data: at CR, LF or NUL) and are
//    cut to the field width (a cut that changes the message is noted in
//    LoadError, as is a recipient ended by anything but a line end);
//    flag keys only ever add bits; a later text value wins. A file with no
//    section line, or an end-of-file mark (0x1A) first, gives an empty
//    record; a failed size or read gives PhoneNumber "ERROR" and SMSCRoute
//    "ErrorLoadMessage" with a debug line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/util/string_list.h"
#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"

namespace core {

enum SMSMessageFlags : uint32_t {
  kFlagReplyRequested = 0x01,
  kFlagReceiptRequested = 0x02,
  kFlagReceipt = 0x04,  // the file is a delivery receipt
  kFlagReceiptDelivered = 0x08,
  kFlagReceiptIntransit = 0x10,
  kFlagReceiptFailed = 0x20,
  kFlagNonDelReceiptRequested = 0x40,
};

struct SMSMessageRecord {
  char PhoneNumber[150];
  char Sender[150];
  char Data[8192];
  char UDH[500];
  char SubmittedBy[500];
  char SubmitUser[250];
  char ServiceType[100];
  char RouteToLocalUser[100];
  char SMPPOptions[500];
  char SMSCRoute[100];
  char ModemName[150];
  char RouteName[150];
  char ReceivedSMSC[50];
  char Validity[50];
  char BillingInfo[50];
  char AcctInfo[100];
  uint8_t pid;
  uint8_t dcs;
  int32_t Binary;
  int32_t RetryCount;
  uint32_t Flags;  // SMSMessageFlags
  int32_t RecombineFlag;
  SystemTime LastRetryTime;     // year 0 when absent
  SystemTime FirstAttemptTime;  // year 0 when absent
  char ReceiptMessageId[150];
  int32_t DuplicateMessageFor2Way;
  // Empty for a sound file; else why the file cannot be sent as it stands
  // (set by LoadSMSMessage, see QueuedMessageFault).
  char LoadError[160];
};

void LoadSMSMessage(osf::File& file, SMSMessageRecord& record);
// The same for an open file whose whole text is at hand (a file handed off
// open): nothing is read from file.
void LoadSMSMessageText(osf::File& file, const std::string& text, SMSMessageRecord& record);
// The whole text of an open queue file (as LoadSMSMessage reads it, for
// LoadSMSMessageText later); false, with a debug line, on a read error.
bool ReadQueueFileText(osf::File& file, std::string& text);
// Why a loaded outbound message can never be sent as it stands, or an
// empty text: not a message file (empty, no section line, end-of-file mark
// first), a value longer than its field (texts the message is sent or
// routed with), a recipient cut by a control character, no recipient, UDH
// or binary Data that is not hexadecimal octets.
std::string QueuedMessageFault(const SMSMessageRecord& record);
// Why the recipient is no address an SMSC can be given: nothing is left of
// it after cleaning (CleanPhoneNumber with allowAlpha); empty when it is
// one. A local user's delivery, which takes the number as it stands, comes
// first.
std::string RecipientFault(const SMSMessageRecord& record, bool allowAlpha);

// Ends the text at its first byte below 0x20 (or its end), keeping that
// byte in saved; returns the position. The caller puts the byte back.
char* TerminateLineAtControl(char* text, char& saved);
// The same, stopping only at CR, LF or the end.
char* TerminateLineAtCRLF(char* text, char& saved);

// The end of a Data value that begins at from: the first CR, LF or NUL.
const char* QueueDataValueEnd(const char* from, const char* end);

// Offset in a queue file's text of the "[ErrorDetail]" line that the
// loader would read (the first line beginning so after the message
// section line), or -1 when there is none.
long FindErrorDetailSection(const char* text, size_t length);

// Writers. Each appends one CR LF ended line to a record being built.
void AppendQueueSection(ByteBuffer*& buffer, const char* sectionLine);
// "key=value" with every control character removed from key and value.
void AppendQueueValue(ByteBuffer*& buffer, const char* key, const char* value);
// "Data=" and the text in the escaped form (a NUL, which no value can hold,
// is left out with a debug line).
void AppendQueueData(ByteBuffer*& buffer, const char* data, size_t length);
// Writes a built record to an open file in one piece.
bool WriteQueueBuffer(osf::File& file, const ByteBuffer* buffer);

}  // namespace core
