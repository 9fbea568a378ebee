// sms_fields: what the UCP and CIMD engines share above the wire: the
// gateway's message flags, the options text of a submit, validity periods,
// and the receipt a status report becomes.
//
// Contract:
//  - OptionValue: the value of "Key=" in a ";"-separated options text (key
//    without regard to case, blanks trimmed), "" when absent.
//  - ValidityMinutes: "90m", "12h", "2d" or plain minutes; 0 for none or
//    anything else. GsmRelativeValidity codes minutes as the GSM relative
//    validity octet (rounded up, at most 63 weeks).
//  - SmscStamp parses a service-centre time stamp of 10 or 12 digits in
//    the order given (UCP: ddMMyyHHmm[ss], CIMD: yyMMddHHmmss).
//  - ReceiptText: "id:%s sub:001 dlvrd:%03d submit date:%s done date:%s
//    stat:%s err:%03X" with the dates as yyMMddHHmm ("0000000000" when not
//    known) and the id "unknown" when empty.
//  - ResolveReceipt: a receipt whose SMSC reference the lookup finds gets
//    our own id and "RouteToLocalUser=<account>" (when one was stored);
//    one that is not found keeps the SMSC reference and gets
//    "ResolveReceiptID=Yes". Extras are made only from these values.
//  - Pure functions; any thread.
#pragma once
#include <cstdint>
#include <string>

namespace smsclink {

// The gateway's message flags.
enum : int {
  kFlagReplyPath = 0x01,
  kFlagReceiptRequested = 0x02,
  kFlagReceipt = 0x04,
  kFlagReceiptDelivered = 0x08,
  kFlagReceiptIntransit = 0x10,
  kFlagReceiptFailed = 0x20,
  kFlagNonDelReceiptRequested = 0x40,
};

// Sizes of the buffers the message-id look-up fills.
constexpr size_t kLocalIdSize = 150;
constexpr size_t kAccountSize = 256;

using MessageIdLookup = int (*)(const char* connection, const char* smscReference, char* localIdOut,
                                char* accountOut);
using MessageIdStore = int (*)(const char* connection, const char* smscReference, const char* localId,
                               const char* account, const char* sender, const char* recipient);

std::string OptionValue(const std::string& options, const char* key);
unsigned ValidityMinutes(const std::string& validity);
uint8_t GsmRelativeValidity(unsigned minutes);

struct Stamp {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool known = false;
};
enum class StampOrder { DayFirst, YearFirst };
Stamp SmscStamp(const std::string& digits, StampOrder order);

std::string ReceiptText(const std::string& id, int flags, const Stamp& submitted, const Stamp& done,
                        unsigned error);

// A receipt as handed to the gateway.
struct Receipt {
  std::string messageId;  // ours, or the SMSC reference when not found
  std::string extras;
  int flags = 0;
};
Receipt ResolveReceipt(MessageIdLookup lookup, const std::string& connection, const std::string& smscReference,
                       int stateFlags);

// A null text is empty.
std::string TextOf(const char* s);
// The UserName an engine is given: the first field (char[150]) of the
// connection's settings record.
std::string UserNameOf(const void* settings);

// After an accepted submit: records the SMSC reference under the
// connection with OurMsgId and LocalUser of the options (nothing without
// a store, an own id or a reference).
void RecordReference(MessageIdStore store, const std::string& connection, const std::string& reference,
                     const std::string& options, const std::string& sender, const std::string& recipient);

// The user data of a message to send, by the dcs's alphabet: GSM 7-bit
// text, and GSM 7-bit binary data (packed septets behind a UDH of
// udhOctets), as septets (one per octet, escapes kept); anything else as
// octets (UCS-2 big-endian for UCS-2 text, Latin-1 for other text). False
// when binary data is not hex.
struct MessageBody {
  bool gsm = false;
  std::string septets;
  std::string octets;
};
bool MakeMessageBody(int dcs, int binary, const std::string& data, size_t udhOctets, MessageBody& out);

// Keeps letters, digits and the characters of printable ASCII; drops ';'
// and control characters (values that go into a ";" separated text).
std::string CleanItem(const std::string& value);

}  // namespace smsclink
