/*
 * Writes a binary MMS PDU by copying encoded header fields out of the submitted one and filling
 * gaps from the request. BuildRoutePDU picks one builder by kind; each starts the output with the
 * message type and appends in sending order, so the order of the calls is the order on the wire.
 * Only an ordinary message gets a body, which follows its Content-Type directly.
 */
#include "mmsc/delivery/route_pdu.h"

#include <cstdio>

#include "core/mms_decode.h"
#include "core/util/strutil.h"
#include "core/wap/wsp_headers.h"
#include "mmsc/store/stored_pdu.h"
#include "platform/wsp/wsp_numbers.h"

namespace mmsc {

namespace {

constexpr size_t kMaxRecipientEntries = 10;  // more: no To or Cc fields
constexpr uint8_t kMultipartMixed = 0xA3;

// Fields copied behind From in an ordinary message, in this order.
constexpr uint8_t kCopiedMessageFields[] = {0x8A, 0x88, 0x87, 0x8F, 0x94, 0x86};
constexpr uint8_t kCopiedTrailingFields[] = {0xA2, 0xA3, 0xA4, 0x9C, 0x9D, 0x9F, 0x9E,
                                             0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC};

using Bytes = std::vector<uint8_t>;

struct Builder {
  const RoutePDURequest& r;
  Bytes out;

  // Appends the field as found, code octet included. A field of minSize octets or fewer counts as
  // missing: with 2, a text field holding just its code and closing zero is not copied. On false
  // the output is unchanged, so the caller can append a default.
  bool Copy(uint8_t code, size_t minSize = 0) {
    auto field = core::FindMMSHeaderField(r.pdu, r.size, code, r.size);
    if (!field || field->size() <= minSize) return false;
    out.insert(out.end(), field->begin(), field->end());
    return true;
  }
  void Text(uint8_t code, const std::string& text) {
    out.push_back(code);
    std::string clean = core::CleanMMSHeaderText(text);
    out.insert(out.end(), clean.begin(), clean.end());
    out.push_back(0);
  }
  void Date() {
    out.push_back(0x85);
    core::AppendWSPLongInteger(r.now, out);
  }
  void From() { AppendFromField(core::CleanMMSHeaderText(r.from), out); }
  void Recipients() {
    for (const RecipientEntry& e : r.recipients) {
      if (!e.hasPrefix || e.kind == RecipientKind::kBcc || e.address.empty()) continue;
      bool cc = e.kind == RecipientKind::kCc || e.kind == RecipientKind::kDisplayCc;
      std::string address = e.AddressWithSuffix();
      switch (RouteKindOf(e)) {
        case RecipientRouteKind::kWAPPush:
        case RecipientRouteKind::kSMSPush: address = e.address + "/TYPE=PLMN"; break;
        case RecipientRouteKind::kVASP:
          // A VASP entry "info@host" goes out bare, while "12345" becomes "12345/TYPE=PLMN".
          address = e.address.find('@') != std::string::npos ? e.address : e.address + "/TYPE=PLMN";
          break;
        default: break;
      }
      Text(cc ? 0x82 : 0x97, address);
    }
  }
  bool Has(uint8_t code) const { return core::FindMMSHeaderField(r.pdu, r.size, code, r.size).has_value(); }
};

void BuildDeliveryReport(Builder& b) {
  const RoutePDURequest& r = b.r;
  b.out = {0x8C, 0x86, 0x8D, 0x90};
  b.Text(0x8B, r.referencedId.empty() ? r.externalId : r.referencedId);
  // The request's from address goes into the To field here; the recipient list is not used for
  // this kind.
  b.Text(0x97, r.from);
  if (!b.Copy(0x85)) b.Date();
  if (!b.Copy(0x95)) b.out.insert(b.out.end(), {0x95, 0x81});
}

void BuildReadReport(Builder& b) {
  b.out = {0x8C, 0x88, 0x8D, 0x92};
  b.Copy(0x8B, 2);
  b.From();
  b.Recipients();
  if (!b.Copy(0x85, 2)) b.Date();
  if (!b.Copy(0x9B)) b.out.insert(b.out.end(), {0x9B, 0x80});
}

void BuildMessage(Builder& b) {
  const RoutePDURequest& r = b.r;
  b.out = {0x8C, 0x80};
  char number[16];
  std::snprintf(number, sizeof number, "%08X", r.messageNumber);
  b.Text(0x98, number);
  // The version octet holds major and minor number: 0x93 is 1.3, 0x90 is 1.0. One of the three
  // application fields is enough for the higher one.
  bool applic = b.Has(0xB7) || b.Has(0xB8) || b.Has(0xB9);
  b.out.insert(b.out.end(), {0x8D, static_cast<uint8_t>(applic ? 0x93 : 0x90)});
  // With local id "ABC", both "abc" and "ABC-1" count as this message's own id and give the
  // external id.
  bool own = r.referencedId.empty() || core::EqualNoCase(r.referencedId, r.localId) ||
             core::StartsWithNoCase(r.referencedId.c_str(), r.localId.c_str());
  b.Text(0x8B, own ? r.externalId : r.referencedId);
  if (!b.Copy(0x85)) b.Date();
  b.From();
  // The size is that of the whole list, so entries that would give no field, such as Bcc, count
  // towards the limit too.
  if (r.recipients.size() <= kMaxRecipientEntries) b.Recipients();
  b.Copy(0x96, 2);
  for (uint8_t code : kCopiedMessageFields) b.Copy(code);
  if (r.enableReadReport) b.Copy(0x90);
  for (uint8_t code : kCopiedTrailingFields) b.Copy(code);
  // Content-Type has to be the last header field, because a reader takes what follows it as the
  // body.
  if (!b.Copy(0x84)) b.out.insert(b.out.end(), {0x84, kMultipartMixed});
  if (auto body = PDUBodyOffset(r.pdu, r.size)) b.out.insert(b.out.end(), r.pdu + *body, r.pdu + r.size);
}

}  // namespace

std::vector<uint8_t> BuildRoutePDU(const RoutePDURequest& request) {
  RoutePDURequest r = request;
  // Works on a copy so that a null PDU can be given size 0; lookups then find nothing and the
  // defaults apply.
  if (!r.pdu) r.size = 0;
  Builder b{r, {}};
  switch (r.kind) {
    case RoutePDUKind::kDeliveryReport: BuildDeliveryReport(b); break;
    case RoutePDUKind::kReadReport: BuildReadReport(b); break;
    case RoutePDUKind::kMessage: BuildMessage(b); break;
  }
  // A member is not moved by a plain return, so without std::move the whole PDU would be copied.
  return std::move(b.out);
}

}  // namespace mmsc
