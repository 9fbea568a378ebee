/*
 * Holds the constant tables that tie MMS octets to the names used in text, and the four searches
 * that are the only way to reach them from outside. A field code leads to a row giving its line
 * name, the form of its value and, for enumerated values, a smaller table of octet names; a second
 * lookup then turns an octet into a name using that row. Content-Type parameters have a separate
 * table, searched by code alone. Everything is a compile-time constant, so no setup call is needed
 * and returned pointers stay valid for the whole run.
 */
#include "core/mms_fields.h"

#include <iterator>

#include "core/util/strutil.h"

namespace core {
namespace {

using F = MMSForm;

// Shared by every yes/no field, from Delivery-report to X-Mms-Adaptation-Allowed, so changing a
// spelling here changes the text of all of them.
constexpr MMSValueName kYesNo[] = {{0x80, "Yes"}, {0x81, "No"}};
constexpr MMSValueName kMessageClass[] = {
    {0x80, "Personal"}, {0x81, "Advertisement"}, {0x82, "Informational"}, {0x83, "Auto"}};
// The header repeats some of these octets as constants, such as kMMSSendReq for 0x80 and
// kMMSRetrieveConf for 0x84. Nothing checks one against the other, so a change has to be made in
// both places.
constexpr MMSValueName kMessageType[] = {
    {0x80, "m-send-req"},        {0x81, "m-send-conf"},        {0x82, "m-notification-ind"},
    {0x83, "m-notifyresp-ind"},  {0x84, "m-retrieve-conf"},    {0x85, "m-acknowledge-ind"},
    {0x86, "m-delivery-ind"},    {0x87, "m-read-rec-ind"},     {0x88, "m-read-orig-ind"},
    {0x89, "m-forward-req"},     {0x8A, "m-forward-conf"},     {0x8B, "m-mbox-store-req"},
    {0x8C, "m-mbox-store-conf"}, {0x8D, "m-mbox-view-req"},    {0x8E, "m-mbox-view-conf"},
    {0x8F, "m-mbox-upload-req"}, {0x90, "m-mbox-upload-conf"}, {0x91, "m-mbox-delete-req"},
    {0x92, "m-mbox-delete-conf"}, {0x93, "m-mbox-descr"}};
constexpr MMSValueName kPriority[] = {{0x80, "low"}, {0x81, "normal"}, {0x82, "high"}};
// The octets have gaps: 0xC0 follows 0x88 and sits at index 9. That is why names are found by
// comparing the stored value and not by indexing from 0x80.
constexpr MMSValueName kResponseStatus[] = {
    {0x80, "Ok"},
    {0x81, "Error-unspecified"},
    {0x82, "Error-service-denied"},
    {0x83, "Error-message-format-corrupt"},
    {0x84, "Error-sending-address-unresolved"},
    {0x85, "Error-message-not-found"},
    {0x86, "Error-network-problem"},
    {0x87, "Error-content-not-accepted"},
    {0x88, "Error-unsupported-message"},
    {0xC0, "Error-transient-failure"},
    {0xC1, "Error-transient-sending-address-unresolved"},
    {0xC2, "Error-transient-message-not-found"},
    {0xC3, "Error-transient-network-problem"},
    {0xC4, "Error-transient-partial-success"},
    {0xE0, "Error-permanent-failure"},
    {0xE1, "Error-permanent-service-denied"},
    {0xE2, "Error-permanent-message-format-corrupt"},
    {0xE3, "Error-permanent-sending-address-unresolved"},
    {0xE4, "Error-permanent-message-not-found"},
    {0xE5, "Error-permanent-content-not-accepted"},
    {0xE6, "Error-permanent-reply-charging-limitations-not-met"},
    {0xE7, "Error-permanent-reply-charging-request-not-accepted"},
    {0xE8, "Error-permanent-reply-charging-forwarding-denied"},
    {0xE9, "Error-permanent-reply-charging-not-supported"},
    {0xEA, "Error-permanent-address-hiding-not-supported"}};
constexpr MMSValueName kSenderVisibility[] = {{0x80, "Hide"}, {0x81, "Show"}};
// This table shares its name with a value form. In the rows below, F::kStatus is the form and
// NAMES(kStatus) is this table; kMMFlags is doubled in the same way.
constexpr MMSValueName kStatus[] = {{0x80, "Expired"},      {0x81, "Retrieved"},     {0x82, "Rejected"},
                                    {0x83, "Deferred"},     {0x84, "Unrecognised"},  {0x85, "Indeterminate"},
                                    {0x86, "Forwarded"},    {0x87, "Unreachable"}};
// Kept apart from the other status tables because one octet has different meanings in each: 0xC1
// is a message not found here, an unresolved sending address in kResponseStatus and a network
// problem in kStoreStatus.
constexpr MMSValueName kRetrieveStatus[] = {
    {0x80, "Ok"},
    {0xC0, "Error-transient-failure"},
    {0xC1, "Error-transient-message-not-found"},
    {0xC2, "Error-transient-network-problem"},
    {0xE0, "Error-permanent-failure"},
    {0xE1, "Error-permanent-service-denied"},
    {0xE2, "Error-permanent-message-not-found"},
    {0xE3, "Error-permanent-content-unsupported"}};
constexpr MMSValueName kReadStatus[] = {{0x80, "Read"}, {0x81, "Deleted"}};
constexpr MMSValueName kReplyCharging[] = {
    {0x80, "Requested"}, {0x81, "Requested-text"}, {0x82, "Accepted"}, {0x83, "Accepted-text"}};
constexpr MMSValueName kMMState[] = {
    {0x80, "Draft"}, {0x81, "Sent"}, {0x82, "New"}, {0x83, "Retrieved"}, {0x84, "Forwarded"}};
// Names only the octet that leads the value; the flag text after it is free and has no table.
constexpr MMSValueName kMMFlags[] = {{0x80, "Add-token"}, {0x81, "Remove-token"}, {0x82, "Filter-token"}};
constexpr MMSValueName kStoreStatus[] = {
    {0x80, "Success"},
    {0xC0, "Error-transient-failure"},
    {0xC1, "Error-transient-network-problem"},
    {0xE0, "Error-permanent-failure"},
    {0xE1, "Error-permanent-service-denied"},
    {0xE2, "Error-permanent-message-format-corrupt"},
    {0xE3, "Error-permanent-message-not-found"},
    {0xE4, "Error-permanent-mmbox-full"}};
// These tokens say what the number after them counts, so the name is just the first half of the
// field's value. The same holds for the quota tokens.
constexpr MMSValueName kMboxTotals[] = {{0x80, "Message-total-token"}, {0x81, "Size-total-token"}};
constexpr MMSValueName kMboxQuotas[] = {{0x80, "Message-quota-token"}, {0x81, "Size-quota-token"}};
constexpr MMSValueName kRetrievalMode[] = {{0x80, "Manual"}};
// Used with the kStatus form, so an octet past the end is still written, as a decimal: 0x88 gives
// 136. With kToken it would give no line.
constexpr MMSValueName kContentClass[] = {{0x80, "text"},        {0x81, "image-basic"},   {0x82, "image-rich"},
                                          {0x83, "video-basic"}, {0x84, "video-rich"},    {0x85, "megapixel"},
                                          {0x86, "content-basic"}, {0x87, "content-rich"}};
// These names contain spaces, so the whole rest of a line has to be compared with them, not just
// its first word.
constexpr MMSValueName kCancelStatus[] = {{0x80, "Cancel Request Successfully received"},
                                          {0x81, "Cancel Request corrupted"}};

// Fills the last two members of a row, the pointer and its count, from one array, so the count
// follows when a value is added. It needs a real array, since std::size does not accept a pointer.
#define NAMES(t) t, std::size(t)

// Both searches return the first match, so a second row with the same code could never be found by
// code, and the 0xB4 row must stay ahead of 0xB5, which has the same name. Names up to 0x98 are
// stored without "X-Mms-" and those from 0x99 on with it. Rows without named values carry nullptr
// and 0 together.
constexpr MMSFieldInfo kFields[] = {
    {0x81, "Bcc", F::kText, nullptr, 0},
    {0x82, "Cc", F::kText, nullptr, 0},
    {0x83, "Content-location", F::kText, nullptr, 0},
    {0x84, "Content-Type", F::kContentType, nullptr, 0},
    {0x85, "Date", F::kDate, nullptr, 0},
    {0x86, "Delivery-report", F::kToken, NAMES(kYesNo)},
    {0x87, "Delivery-time", F::kDateOrSeconds, nullptr, 0},
    {0x88, "Expiry", F::kDateOrSeconds, nullptr, 0},
    {0x89, "From", F::kFrom, nullptr, 0},
    {0x8A, "Message-class", F::kToken, NAMES(kMessageClass)},
    {0x8B, "Message-id", F::kText, nullptr, 0},
    {0x8C, "Message-type", F::kToken, NAMES(kMessageType)},
    {0x8D, "MMS-version", F::kVersion, nullptr, 0},
    {0x8E, "Message-size", F::kLongInteger, nullptr, 0},
    {0x8F, "Priority", F::kToken, NAMES(kPriority)},
    {0x90, "Read-reply", F::kToken, NAMES(kYesNo)},
    {0x91, "Report-allowed", F::kToken, NAMES(kYesNo)},
    {0x92, "Response-status", F::kStatus, NAMES(kResponseStatus)},
    {0x93, "Response-text", F::kText, nullptr, 0},
    {0x94, "Sender-visibility", F::kToken, NAMES(kSenderVisibility)},
    {0x95, "Status", F::kStatus, NAMES(kStatus)},
    {0x96, "Subject", F::kEncodedText, nullptr, 0},
    {0x97, "To", F::kText, nullptr, 0},
    {0x98, "Transaction-id", F::kText, nullptr, 0},
    {0x99, "X-Mms-Retrieve-Status", F::kStatus, NAMES(kRetrieveStatus)},
    {0x9A, "X-Mms-Retrieve-Text", F::kEncodedWord, nullptr, 0},
    {0x9B, "X-Mms-Read-Status", F::kToken, NAMES(kReadStatus)},
    {0x9C, "X-Mms-Reply-Charging", F::kToken, NAMES(kReplyCharging)},
    {0x9D, "X-Mms-Reply-Charging-Deadline", F::kDateOrSeconds, nullptr, 0},
    {0x9E, "X-Mms-Reply-Charging-ID", F::kText, nullptr, 0},
    {0x9F, "X-Mms-Reply-Charging-Size", F::kLongInteger, nullptr, 0},
    {0xA0, "X-Mms-Previously-Sent-By", F::kPrevSentBy, nullptr, 0},
    {0xA1, "X-Mms-Previously-Sent-Date", F::kPrevSentDate, nullptr, 0},
    {0xA2, "X-Mms-Store", F::kToken, NAMES(kYesNo)},
    {0xA3, "X-Mms-MM-State", F::kToken, NAMES(kMMState)},
    {0xA4, "X-Mms-MM-Flags", F::kMMFlags, NAMES(kMMFlags)},
    {0xA5, "X-Mms-Store-Status", F::kStatus, NAMES(kStoreStatus)},
    {0xA6, "X-Mms-Store-Status-Text", F::kEncodedWord, nullptr, 0},
    {0xA7, "X-Mms-Stored", F::kToken, NAMES(kYesNo)},
    {0xA9, "X-Mms-Totals", F::kToken, NAMES(kYesNo)},
    {0xAA, "X-Mms-Mbox-Totals", F::kMboxCounter, NAMES(kMboxTotals)},
    {0xAB, "X-Mms-Quotas", F::kToken, NAMES(kYesNo)},
    {0xAC, "X-Mms-Mbox-Quotas", F::kMboxCounter, NAMES(kMboxQuotas)},
    {0xAD, "X-Mms-Message-Count", F::kInteger, nullptr, 0},
    {0xAF, "X-Mms-Start", F::kInteger, nullptr, 0},
    {0xB1, "X-Mms-Distribution-Indicator", F::kToken, NAMES(kYesNo)},
    {0xB3, "X-Mms-Limit", F::kInteger, nullptr, 0},
    {0xB4, "X-Mms-Recommended-Retrieval-Mode", F::kToken, NAMES(kRetrievalMode)},
    {0xB5, "X-Mms-Recommended-Retrieval-Mode", F::kEncodedWord, nullptr, 0},
    {0xB6, "X-Mms-Status-Text", F::kEncodedWord, nullptr, 0},
    {0xB7, "X-Mms-Applic-ID", F::kText, nullptr, 0},
    {0xB8, "X-Mms-Reply-Applic-ID", F::kText, nullptr, 0},
    {0xB9, "X-Mms-Aux-Applic-Info", F::kText, nullptr, 0},
    {0xBA, "X-Mms-Content-Class", F::kStatus, NAMES(kContentClass)},
    {0xBB, "X-Mms-DRM-Content", F::kToken, NAMES(kYesNo)},
    {0xBC, "X-Mms-Adaptation-Allowed", F::kToken, NAMES(kYesNo)},
    {0xBD, "X-Mms-Replace-ID", F::kText, nullptr, 0},
    {0xBE, "X-Mms-Cancel-ID", F::kText, nullptr, 0},
    {0xBF, "X-Mms-Cancel-Status", F::kToken, NAMES(kCancelStatus)},
};

#undef NAMES

using P = MMSParamForm;
// Names repeat here, so only the code identifies a row, and the form can differ under one name:
// "type" is a number at 0x83 but a content type at 0x89.
constexpr MMSParamInfo kParams[] = {
    {0x80, "Q", P::kQ},
    {0x81, "charset", P::kCharset},
    {0x82, "version", P::kVersion},
    {0x83, "type", P::kInteger},
    {0x85, "name", P::kText},
    {0x86, "filename", P::kText},
    {0x87, "differences", P::kSkip},
    {0x88, "padding", P::kInteger},
    {0x89, "type", P::kTypeName},
    {0x8A, "start", P::kText},
    {0x8B, "start-info", P::kText},
    {0x8C, "comment", P::kText},
    {0x8D, "domain", P::kText},
    {0x8E, "max-age", P::kInteger},
    {0x8F, "path", P::kText},
    {0x90, "secure", P::kNoValue},
    {0x91, "SEC", P::kInteger},
    {0x92, "MAC", P::kText},
    {0x93, "creation-date", P::kDate},
    {0x94, "modification-date", P::kDate},
    {0x95, "read-date", P::kDate},
    {0x96, "size", P::kInteger},
    {0x97, "name", P::kText},
    {0x98, "filename", P::kText},
    {0x99, "start", P::kText},
    {0x9A, "start-info", P::kText},
    {0x9B, "comment", P::kText},
    {0x9C, "domain", P::kText},
    {0x9D, "path", P::kText},
};

}  // namespace

// Expects the full octet with its high bit set: 0x96 finds Subject, while 0x16 finds nothing. The
// result points into the table, so the caller must not free it and must test for null before using
// it.
const MMSFieldInfo* FindMMSFieldInfo(uint8_t code) {
  for (const MMSFieldInfo& f : kFields) {
    if (f.code == code) return &f;
  }
  return nullptr;
}

// Compares against the name exactly as stored, apart from case. Nothing here adds or strips
// "X-Mms-", and "Read-Report" has no row, so a caller accepting such variants has to convert them
// first.
const MMSFieldInfo* FindMMSFieldByName(std::string_view name) {
  for (const MMSFieldInfo& f : kFields) {
    if (EqualNoCase(name, f.name)) return &f;
  }
  return nullptr;
}

// The meaning depends on the field passed in: 0x82 is "high" for Priority but "Rejected" for
// Status. Fields without named values have a count of 0, so the loop never touches their null
// table and the answer is null.
const char* MMSFieldValueName(const MMSFieldInfo& field, uint8_t value) {
  for (size_t i = 0; i < field.valueCount; ++i) {
    if (field.values[i].value == value) return field.values[i].name;
  }
  return nullptr;
}

// Takes the parameter's code octet, not a field code; the two ranges overlap, so 0x85 is "name"
// here but Date among the fields. 0x84 has no row and gives null.
const MMSParamInfo* FindMMSContentTypeParam(uint8_t code) {
  for (const MMSParamInfo& p : kParams) {
    if (p.code == code) return &p;
  }
  return nullptr;
}

}  // namespace core
