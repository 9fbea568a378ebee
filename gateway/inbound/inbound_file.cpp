// inbound_file: the four key orders of inbound records (see inbound_file.h).
#include "gateway/inbound/inbound_file.h"

#include <cstdio>
#include <span>

#include "core/util/strutil.h"
#include "core/util/text_convert.h"

namespace gw {

using namespace core;

namespace {

// Turns an InboundRecord into the text of a queue file, driven by tables instead of separate code
// for each writer. BuildInboundRecord picks the table of the given writer and passes its entries
// in order to WriteField, which selects the record member for the key and leaves to the entry's
// rule whether and in what form the line appears. The small helpers append to the same output
// string, so table order is file order. InboundRecordFromMessage fills such a record from an
// existing message.
enum class Key {
  kSection,
  kSMSCRoute,
  kModemName,
  kRouteToLocalUser,
  kSender,
  kPhoneNumber,
  kUDH,
  kPid,
  kDcs,
  kData,
  kBinary,
  kReplyRequested,
  kReceiptRequested,
  kNonDelReceiptRequested,
  kReceiptState,
  kReceiptMessageId,
  kServiceType,
  kValidity,
  kSMPPOptions,
  kReceivedSMSC,
  kBillingInfo,
  kAcctInfo,
  kDuplicate,
  kRecombine,
};

// How a key is written by one writer.
enum class Rule {
  kAlways,         // text keys even when empty; flags always "Yes"
  kIfSet,          // non-empty text, set flag
  kReceiptIfSet,   // only in a receipt, and only when set
  kHexNonZero,     // "%X", left out when 0
  kHexTwoDigits,   // "%02X", always
  kBinaryOne,      // "Binary=1" for binary data only
  kBinaryAlways,   // "1" or "0"
  kBinaryNotGSM7,  // "1" or "0", left out when dcs means the GSM 7-bit alphabet
  kDataCut,        // the first kInboundDataBytes bytes
  kDataWhole,
};

// One table entry. The same key can carry different rules in different tables, which is how the
// writers differ without code of their own.
struct Field {
  Key key;
  Rule rule;
};

// A key missing from a table is not written, even when the record holds a value for it: this one
// has no ReplyRequested, Validity, BillingInfo or AcctInfo. A new record member therefore needs an
// entry in each table that should carry it.
constexpr Field kEntryOrder[] = {
    {Key::kSection, Rule::kAlways},          {Key::kSMSCRoute, Rule::kIfSet},
    {Key::kModemName, Rule::kIfSet},         {Key::kSender, Rule::kAlways},
    {Key::kPhoneNumber, Rule::kIfSet},       {Key::kUDH, Rule::kIfSet},
    {Key::kPid, Rule::kHexNonZero},          {Key::kDcs, Rule::kHexNonZero},
    {Key::kData, Rule::kDataCut},            {Key::kBinary, Rule::kBinaryOne},
    {Key::kReceiptRequested, Rule::kIfSet},  {Key::kNonDelReceiptRequested, Rule::kIfSet},
    {Key::kReceiptState, Rule::kIfSet},      {Key::kReceiptMessageId, Rule::kReceiptIfSet},
    {Key::kServiceType, Rule::kIfSet},       {Key::kSMPPOptions, Rule::kIfSet},
    {Key::kRouteToLocalUser, Rule::kIfSet},  {Key::kReceivedSMSC, Rule::kIfSet},
    {Key::kDuplicate, Rule::kIfSet},
};

// Here pid, dcs and Binary are written even when zero, so a plain text message has "pid=00",
// "dcs=00" and "Binary=0", where the entry order would leave out all three.
constexpr Field kLocalUserOrder[] = {
    {Key::kSection, Rule::kAlways},          {Key::kSender, Rule::kIfSet},
    {Key::kPhoneNumber, Rule::kAlways},      {Key::kData, Rule::kDataCut},
    {Key::kUDH, Rule::kIfSet},               {Key::kPid, Rule::kHexTwoDigits},
    {Key::kDcs, Rule::kHexTwoDigits},        {Key::kBinary, Rule::kBinaryAlways},
    {Key::kReplyRequested, Rule::kIfSet},    {Key::kReceiptRequested, Rule::kIfSet},
    {Key::kNonDelReceiptRequested, Rule::kIfSet}, {Key::kReceiptState, Rule::kIfSet},
    {Key::kReceiptMessageId, Rule::kReceiptIfSet}, {Key::kServiceType, Rule::kIfSet},
    {Key::kModemName, Rule::kIfSet},         {Key::kReceivedSMSC, Rule::kIfSet},
    {Key::kBillingInfo, Rule::kIfSet},       {Key::kAcctInfo, Rule::kIfSet},
    {Key::kSMPPOptions, Rule::kIfSet},       {Key::kDuplicate, Rule::kIfSet},
};

// ReceiptMessageId is written even when empty and whether or not the receipt flag is set. UDH, pid
// and dcs have no entry, and the data is not cut.
constexpr Field kRejectedReceiptOrder[] = {
    {Key::kSection, Rule::kAlways},          {Key::kModemName, Rule::kIfSet},
    {Key::kRouteToLocalUser, Rule::kIfSet},  {Key::kSender, Rule::kAlways},
    {Key::kPhoneNumber, Rule::kAlways},      {Key::kData, Rule::kDataWhole},
    {Key::kBinary, Rule::kBinaryAlways},     {Key::kReceiptState, Rule::kIfSet},
    {Key::kReceiptMessageId, Rule::kAlways}, {Key::kServiceType, Rule::kIfSet},
    {Key::kValidity, Rule::kIfSet},          {Key::kSMPPOptions, Rule::kIfSet},
    {Key::kDuplicate, Rule::kIfSet},
};

// The data comes last and whole, since a message joined from several parts may be longer than
// kInboundDataBytes.
constexpr Field kRecombinedOrder[] = {
    {Key::kSection, Rule::kAlways},          {Key::kSender, Rule::kAlways},
    {Key::kPhoneNumber, Rule::kIfSet},       {Key::kModemName, Rule::kIfSet},
    {Key::kUDH, Rule::kIfSet},               {Key::kPid, Rule::kHexNonZero},
    {Key::kDcs, Rule::kHexNonZero},          {Key::kBinary, Rule::kBinaryNotGSM7},
    {Key::kRecombine, Rule::kAlways},        {Key::kReceivedSMSC, Rule::kIfSet},
    {Key::kServiceType, Rule::kIfSet},       {Key::kSMPPOptions, Rule::kIfSet},
    {Key::kReceiptRequested, Rule::kIfSet},  {Key::kNonDelReceiptRequested, Rule::kIfSet},
    {Key::kReceiptState, Rule::kIfSet},      {Key::kReceiptMessageId, Rule::kReceiptIfSet},
    {Key::kData, Rule::kDataWhole},
};

std::span<const Field> OrderOf(InboundWriter writer) {
  switch (writer) {
    case InboundWriter::kEntry: return kEntryOrder;
    case InboundWriter::kLocalUser: return kLocalUserOrder;
    case InboundWriter::kRejectedReceipt: return kRejectedReceiptOrder;
    case InboundWriter::kRecombined: return kRecombinedOrder;
  }
  // Reached only with a value outside the enumeration; the cases above cover the named writers.
  return kEntryOrder;
}

// One "Key=Value" line; control characters are dropped from the value.
void Line(std::string& out, const char* key, std::string_view value) {
  out += key;
  out += '=';
  // A line break inside a value would end the line and let the rest be read as another key. The
  // value "ab", CR, LF, "pid=1" is written as "abpid=1" on one line. Bytes from 0x80 up pass, so
  // UTF-8 text is kept.
  for (char c : value)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
  out += "\r\n";
}

void Text(std::string& out, const char* key, const std::string& value, Rule rule) {
  if (rule == Rule::kAlways || !value.empty()) Line(out, key, value);
}

void Flag(std::string& out, const char* key, bool set, Rule rule) {
  if (set || rule == Rule::kAlways) Line(out, key, "Yes");
}

void Number(std::string& out, const char* key, unsigned value, Rule rule) {
  char text[8];
  // Masked before the zero test, so 0x100 counts as 0 and is left out under kHexNonZero. A value
  // of 5 gives "5" under that rule and "05" under kHexTwoDigits; two digits at most always fit the
  // buffer.
  value &= 0xFF;
  if (rule == Rule::kHexNonZero && value == 0) return;
  std::snprintf(text, sizeof text, rule == Rule::kHexTwoDigits ? "%02X" : "%X", value);
  Line(out, key, text);
}

// The order settles what happens when several state bits are set: in transit wins over failed, and
// failed over delivered. With none of them set the result is null and no state line is written.
const char* ReceiptStateKey(uint32_t flags) {
  if (flags & kFlagReceiptIntransit) return "ReceiptIntransit";
  if (flags & kFlagReceiptFailed) return "ReceiptFailed";
  if (flags & kFlagReceiptDelivered) return "ReceiptDelivered";
  return nullptr;
}

void Data(std::string& out, const std::string& data, Rule rule) {
  std::string_view value(data);
  // The limit applies to the data before escaping, so the line in the file can be longer than
  // kInboundDataBytes.
  if (rule == Rule::kDataCut && value.size() > kInboundDataBytes)
    value = value.substr(0, Utf8CutLength(value, kInboundDataBytes));
  out += "Data=";
  // Does not go through Line, which would drop control characters: here they reach EscapeQueueData
  // as part of the value.
  out += EscapeQueueData(value);
  out += "\r\n";
}

// Absence has a meaning of its own under two rules: with kBinaryOne no line stands for text, and
// with kBinaryNotGSM7 the line is left out whenever dcs already means the 7-bit alphabet, even if
// the record is marked binary.
void Binary(std::string& out, const InboundRecord& r, Rule rule) {
  if (rule == Rule::kBinaryOne && !r.binary) return;
  if (rule == Rule::kBinaryNotGSM7 && IsGSM7BitDCS(static_cast<int>(r.dcs & 0xFF))) return;
  Line(out, "Binary", r.binary ? "1" : "0");
}

void WriteField(std::string& out, const Field& f, const InboundRecord& r) {
  bool receipt = (r.flags & kFlagReceipt) != 0;
  switch (f.key) {
    case Key::kSection:
      out += WithoutControlChars(r.section);
      out += "\r\n";
      return;
    case Key::kSMSCRoute: return Text(out, "SMSCRoute", r.smscRoute, f.rule);
    case Key::kModemName: return Text(out, "ModemName", r.modemName, f.rule);
    case Key::kRouteToLocalUser: return Text(out, "RouteToLocalUser", r.routeToLocalUser, f.rule);
    case Key::kSender: return Text(out, "Sender", r.sender, f.rule);
    case Key::kPhoneNumber: return Text(out, "PhoneNumber", r.phoneNumber, f.rule);
    case Key::kUDH: return Text(out, "UDH", r.udh, f.rule);
    case Key::kPid: return Number(out, "pid", r.pid, f.rule);
    case Key::kDcs: return Number(out, "dcs", r.dcs, f.rule);
    case Key::kData: return Data(out, r.data, f.rule);
    case Key::kBinary: return Binary(out, r, f.rule);
    case Key::kReplyRequested: return Flag(out, "ReplyRequested", r.flags & kFlagReplyRequested, f.rule);
    case Key::kReceiptRequested: return Flag(out, "ReceiptRequested", r.flags & kFlagReceiptRequested, f.rule);
    case Key::kNonDelReceiptRequested:
      return Flag(out, "NonDelReceiptRequested", r.flags & kFlagNonDelReceiptRequested, f.rule);
    case Key::kReceiptState:
      // State bits without the receipt flag are ignored, so an ordinary message never gets a state
      // line. The table's rule is not consulted for this key.
      if (receipt)
        if (const char* key = ReceiptStateKey(r.flags)) Line(out, key, "Yes");
      return;
    case Key::kReceiptMessageId:
      // The receipt test applies only to tables using kReceiptIfSet. Past it, that rule means the
      // same as kIfSet, so a receipt with an empty id still has no line.
      if (f.rule == Rule::kReceiptIfSet && !receipt) return;
      return Text(out, "ReceiptMessageId", r.receiptMessageId, f.rule == Rule::kAlways ? Rule::kAlways : Rule::kIfSet);
    case Key::kServiceType: return Text(out, "ServiceType", r.serviceType, f.rule);
    case Key::kValidity: return Text(out, "Validity", r.validity, f.rule);
    case Key::kSMPPOptions: return Text(out, "SMPPOptions", r.smppOptions, f.rule);
    case Key::kReceivedSMSC: return Text(out, "ReceivedSMSC", r.receivedSMSC, f.rule);
    case Key::kBillingInfo: return Text(out, "BillingInfo", r.billingInfo, f.rule);
    case Key::kAcctInfo: return Text(out, "AcctInfo", r.acctInfo, f.rule);
    case Key::kDuplicate: return Flag(out, "DuplicateMessageFor2Way", r.duplicateFor2Way, f.rule);
    // No record member stands behind this flag; being in the table is what makes the line appear.
    case Key::kRecombine: return Flag(out, "RecombineFlag", true, f.rule);
  }
}

}  // namespace

std::string BuildInboundRecord(InboundWriter writer, const InboundRecord& record) {
  std::string out;
  // Only an estimate to spare reallocations: 800 bytes of data reserve 256 + 800 + 100 = 1156.
  // Longer text, for instance from heavy escaping, still grows the string as needed.
  out.reserve(256 + record.data.size() + record.data.size() / 8);
  for (const Field& f : OrderOf(writer)) WriteField(out, f, record);
  return out;
}

// The section is not taken from the message and keeps the value a new record has, so a caller
// needing another must set it before building. Binary and the 2-way mark become plain yes or no:
// any value other than 0 is true.
InboundRecord InboundRecordFromMessage(const SMSMessageRecord& m) {
  InboundRecord r;
  r.smscRoute = m.SMSCRoute;
  r.modemName = m.ModemName;
  r.sender = m.Sender;
  r.phoneNumber = m.PhoneNumber;
  r.udh = m.UDH;
  r.data = m.Data;
  r.pid = m.pid;
  r.dcs = m.dcs;
  r.binary = m.Binary != 0;
  r.flags = m.Flags;
  r.receiptMessageId = m.ReceiptMessageId;
  r.serviceType = m.ServiceType;
  r.validity = m.Validity;
  r.smppOptions = m.SMPPOptions;
  r.routeToLocalUser = m.RouteToLocalUser;
  r.receivedSMSC = m.ReceivedSMSC;
  r.billingInfo = m.BillingInfo;
  r.acctInfo = m.AcctInfo;
  r.duplicateFor2Way = m.DuplicateMessageFor2Way != 0;
  return r;
}

}  // namespace gw
