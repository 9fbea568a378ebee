// mail_to_sms: see mail_to_sms.h.
#include "mmsc/mail/mail_to_sms.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/credit.h"
#include "core/debug_log.h"
#include "core/message_id.h"
#include "core/queue_create.h"
#include "core/queue_file.h"
#include "core/quota.h"
#include "core/sms_segments.h"
#include "core/util/gsm_text.h"
#include "core/util/string_list.h"
#include "core/util/strutil.h"
#include "mmsc/accounting/accounting_callouts.h"
#include "mmsc/accounting/mmsc_quota.h"
#include "mmsc/core/gateway_handoff.h"
#include "mmsc/core/mmsc_counters.h"
#include "mmsc/core/mmsc_logs.h"
#include "mmsc/core/mmsc_settings.h"
#include "mmsc/mail/mail_sms_text.h"
#include "mmsc/mail/sender_pool.h"
#include "platform/quillet/quillet.h"

namespace mmsc {
namespace {

// Cuts one mail text to what SMS can carry and writes it as queue files for each phone.
// ConvertEMailToSMS prepares the text once, and ChooseForm fixes alphabet, length and single or
// segmented form in a MailSMSForm that all recipients share. QueueForRecipient then creates the
// files, Publish fills and releases them, and AccountFile logs and charges each one after its
// release. AccountRecipient does the accounting per recipient, and only when at least one file
// went out.
constexpr const char* kTag = "ThreadRouteSMTPIn";
// This caps the text whatever SMSPerEMail allows: 255 segments of 153 septets would be 39015, but
// 4095 septets already end in the 27th segment.
constexpr size_t kMaxGSMSeptetsPerMail = 4095;
constexpr unsigned kMaxSegmentsPerMail = 255;  // the header's count octet

// The message text ready for every recipient: the text itself, already cut
// to what is sent, and how it goes.
struct MailSMSForm {
  std::string text;  // UTF-8
  bool ucs2 = false;
  bool single = true;     // one file without a segment header
  size_t size = 0;        // septets (GSM) or characters (UCS-2) sent
  unsigned perMail = 1;   // segments at most
  core::SegmentRules rules;
};

// ---- Choosing the form and cutting the text

std::string CutToSeptets(const std::string& text, size_t maxSeptets, size_t& septets) {
  // The text is turned into septets and back, so the result holds just what fitted, and septets
  // reports the length really used. An extension character such as the euro sign takes two
  // septets.
  std::vector<uint8_t> codes(core::kMaxGSMSeptets);
  septets = core::UTF8ToGSMSeptets(text.c_str(), codes.data(), std::min(maxSeptets, core::kMaxGSMSeptets - 1));
  return core::GSMSeptetsToUTF8(codes.data(), septets);
}

std::string CutToUnits(const std::string& text, size_t maxUnits, size_t& units) {
  std::vector<char16_t> buf(std::min(maxUnits, core::kMaxUCS2Chars) + 1);
  units = core::UTF8ToUCS2(text.c_str(), buf.data(), buf.size() - 1);
  // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
  // units; 70 units get 218 bytes. The resize then drops the unused rest.
  std::string out(units * 3 + 8, '\0');
  out.resize(core::UCS2ToUTF8(buf.data(), out.data(), out.size()));
  return out;
}

std::vector<core::Segment> Split(const MailSMSForm& t, uint8_t reference) {
  return t.ucs2 ? core::SplitUnicodeText(t.text.c_str(), t.rules, reference)
                : core::SplitGSMText(t.text.c_str(), t.rules, reference);
}

// Keeping escape pairs or surrogate pairs whole can make one segment more
// than allowed: the text then loses its last characters until it fits.
void FitSegments(MailSMSForm& t) {
  // Only the number of segments matters here, so any reference will do. For example, with two
  // segments allowed and 306 septets, an escape pair at septets 153 and 154 moves whole into the
  // second segment, which pushes one septet into a third. Each pass removes at least one byte, so
  // the loop ends.
  while (!t.single && !t.text.empty() && Split(t, 0).size() > t.perMail) {
    // Steps back over UTF-8 continuation bytes to the start of the last character, so that a
    // two-byte letter goes as a whole and no broken sequence remains.
    size_t cut = t.text.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(t.text[cut]) & 0xC0) == 0x80) --cut;
    t.text.resize(cut);
    // The shortened text is already in place; these calls are made only to count t.size again,
    // which the accounting uses later.
    if (t.ucs2)
      CutToUnits(t.text, core::kMaxUCS2Chars, t.size);
    else CutToSeptets(t.text, kMaxGSMSeptetsPerMail, t.size);
  }
}

MailSMSForm ChooseForm(std::string text, const MMSCSettings& s, unsigned perMail) {
  MailSMSForm t;
  t.perMail = perMail;
  // A setting of 0 means the standard size: 160 septets or 140 octets.
  t.rules.maxSeptets = s.MaxSMSSegmentLengthText ? s.MaxSMSSegmentLengthText : 160;
  t.rules.maxOctets = s.MaxSMSSegmentLengthBinary ? s.MaxSMSSegmentLengthBinary : 140;
  t.rules.ref16 = s.ConcatRef16Bit != 0;
  t.ucs2 = core::UTF8StringRequiresUnicodeEncoding(text.c_str()) != 0;
  if (t.ucs2) {
    size_t length = 0;
    CutToUnits(text, core::kMaxUCS2Chars, length);
    const size_t oneMessage = t.rules.maxOctets / 2;
    // With one segment allowed, a longer text stays a single message and is cut to it below.
    // SendLongMessagesAsIs has no influence on this branch.
    t.single = perMail == 1 || length <= oneMessage;
    // The segment header takes 6 octets, or 7 with a 16-bit reference. Of 140 octets that leaves
    // 134 or 133, hence 67 or 66 characters: 70 - 4 + 1 or 70 - 4.
    const size_t perPart = oneMessage - 4 + (t.rules.ref16 ? 0 : 1);
    t.text = CutToUnits(text, t.single ? oneMessage : perMail * perPart, t.size);
  } else {
    // The 6-octet header fills 7 septets including padding and the 7-octet one fills 8, so 160
    // leaves 153 or 152.
    const size_t perPart = t.rules.maxSeptets - 7 - (t.rules.ref16 ? 1 : 0);
    const size_t limit = perMail == 1 ? t.rules.maxSeptets : perMail * perPart;
    t.text = CutToSeptets(text, std::min(limit, kMaxGSMSeptetsPerMail), t.size);
    // Decided after the cut: with three segments allowed the limit is 459, so 150 septets go as
    // one message and 200 as two segments. With one segment allowed the cut text always fits.
    t.single = s.SendLongMessagesAsIs || t.size <= t.rules.maxSeptets;
  }
  FitSegments(t);
  return t;
}

// ---- Writing the files

struct OwnedRecordBuffer {
  // The destructor releases the buffer on whichever path WriteRecord returns.
  core::ByteBuffer* b = nullptr;
  ~OwnedRecordBuffer() { core::ByteBufferFree(b); }
};

// Holds references only, so the input, recipient, sender and form must outlive it;
// ConvertEMailToSMS builds it as a temporary for one call.
struct MailSMSFileContext {
  const EMailSMSInput& in;
  const std::string& recipient;
  const std::string& sender;
  const MailSMSForm& sms;
};

bool WriteRecord(core::NewQueueFile& f, const MailSMSFileContext& c, const core::Segment& part) {
  // Only an unsegmented GSM text is written as readable text from the shared form; the other three
  // cases take their data from the segment and are marked Binary.
  const bool gsmText = !c.sms.ucs2 && c.sms.single;
  OwnedRecordBuffer b;
  core::AppendQueueSection(b.b, "[SMS]");
  if (!c.sender.empty()) core::AppendQueueValue(b.b, "Sender", c.sender.c_str());
  core::AppendQueueValue(b.b, "SubmittedBy", ("SMTP sender " + c.in.from + " to " + c.recipient).c_str());
  core::AppendQueueValue(b.b, "SubmitUser", c.in.authUser.empty() ? "localsystem-mmsc" : c.in.authUser.c_str());
  core::AppendQueueValue(b.b, "PhoneNumber", c.recipient.c_str());
  if (!c.sms.ucs2 && !part.udh.empty()) core::AppendQueueValue(b.b, "UDH", part.udh.c_str());
  if (gsmText)
    core::AppendQueueData(b.b, c.sms.text.data(), c.sms.text.size());
  else
    core::AppendQueueValue(b.b, "Data", part.data.c_str());
  if (c.sms.ucs2 && !part.udh.empty()) core::AppendQueueValue(b.b, "UDH", part.udh.c_str());
  core::AppendQueueValue(b.b, "pid", "0");
  core::AppendQueueValue(b.b, "dcs", c.sms.ucs2 ? "08" : "0");
  core::AppendQueueValue(b.b, "Binary", gsmText ? "0" : "1");
  return core::WriteQueueBuffer(f.file, b.b);
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Logs and charges one published file.
void AccountFile(const MailSMSFileContext& c, const std::string& name, const core::Segment& part) {
  const EMailSMSInput& in = c.in;
  const char* who = in.authUser.empty() ? in.from.c_str() : in.authUser.c_str();
  WriteMMSCLog("SMTPIN", in.sourceAddress.c_str(), who, c.recipient.c_str(), "", name.c_str(), 0);
  // Without a gateway user there is no one to charge, so the log line above is all that is
  // written.
  if (in.authUser.empty()) return;
  const char* user = in.authUser.c_str();
  const int dcs = c.sms.ucs2 ? 8 : 0;
  if (c.sms.single)
    WriteUserSMSLog(user, "SMSSubmit", c.recipient.c_str(), in.sourceAddress.c_str(), name.c_str(), "Text", 0, 0,
                    dcs, "", c.sms.text.c_str());
  else
    WriteUserSMSLog(user, "SMSSubmit", c.recipient.c_str(), in.sourceAddress.c_str(), name.c_str(), "LongText", 1,
                    0, dcs, part.udh.c_str(), part.data.c_str());
  SMSAccountingCallback("SMSSend", user, c.recipient.c_str(), name.c_str());
  // The charge is per file: a message in three segments costs three credits.
  core::ChargeUserCreditUnits(user, nullptr, 1, core::kCreditDebit);
  core::CheckUserQuotaUncached(user, nullptr, 1, false);
}

bool Publish(core::NewQueueFile& f, const MailSMSFileContext& c, const core::Segment& part) {
  // A record that cannot be written and one that cannot be published end alike: the file is
  // discarded and the caller neither names nor charges it.
  if (WriteRecord(f, c, part) && core::PublishQueueFile(f)) return true;
  core::DiscardQueueFile(f);
  core::WriteDebugLogF(kTag, "Unable to write the SMS file for %s", core::WithoutControlChars(c.recipient).c_str());
  return false;
}

// The recipient's files; the names of those published.
std::vector<std::string> QueueForRecipient(const MailSMSFileContext& c, const std::string& folder) {
  const MailSMSForm& sms = c.sms;
  std::vector<std::string> names;
  if (sms.single) {
    // For GSM text this segment stays empty, because WriteRecord then takes the text from the
    // form. UCS-2 needs the splitter's encoded data, and sendAsIs asks it for one undivided piece.
    core::Segment whole;
    core::SegmentRules asIs;
    asIs.sendAsIs = true;
    if (sms.ucs2) whole = core::SplitUnicodeText(sms.text.c_str(), asIs, 0).front();
    core::NewQueueFile f;
    if (!core::CreateMessageFile(f, folder, "req")) {
      core::WriteDebugLogF(kTag, "Unable to create an SMS file in %s", folder.c_str());
      return names;
    }
    if (Publish(f, c, whole)) {
      names.push_back(NameOf(f.path));
      AccountFile(c, names.back(), whole);
    }
    return names;
  }
  uint32_t reference = core::GetNextReferenceNumber();
  std::vector<core::Segment> parts = Split(sms, static_cast<uint8_t>(reference));
  const unsigned total = static_cast<unsigned>(parts.size());
  // Every segment is made before any is published: a segment already sent
  // must not free the reference for another message to the phone while
  // the rest of the group is still to come.
  std::vector<core::NewQueueFile> files(total);
  std::vector<bool> made(total, false);
  for (unsigned k = 0; k < total; ++k) {
    uint32_t before = reference;
    made[k] = core::CreateSARSegmentFile(files[k], folder, c.recipient.c_str(), reference, total, k + 1, "req");
    // Creating the first file may change the reference. If 41 becomes 42, the texts are split
    // again so that their headers carry 42 like the names. The count stays the same, as the
    // header's length does not depend on the value.
    if (k == 0 && reference != before) parts = Split(sms, static_cast<uint8_t>(reference));
    if (made[k] && k > 0 && reference != before) {
      core::DiscardQueueFile(files[k]);  // it would carry a second reference
      // Later segments go on with the reference of the group, not with the one the discarded file
      // was given.
      reference = before;
      made[k] = false;
    }
    if (!made[k]) core::WriteDebugLogF(kTag, "Unable to create segment %u of %u in %s", k + 1, total, folder.c_str());
  }
  for (unsigned k = 0; k < total; ++k) {
    // parts and files share the index k, so a missing segment leaves a gap and the others keep
    // their own position numbers.
    if (!made[k] || !Publish(files[k], c, parts[k])) continue;
    names.push_back(NameOf(files[k].path));
    AccountFile(c, names.back(), parts[k]);
  }
  return names;
}

// A service provider's mail is booked on the provider, an anonymous mail on the recipient's quota.
// For a gateway user only the counter moves here, as AccountFile has already charged each file.
void AccountRecipient(const EMailSMSInput& in, const std::string& recipient, uint64_t size) {
  const bool vasp = !in.serviceProvider.empty();
  core::AddStatCounter(vasp ? MMSIN_VASP : MMSIN_USER, 1);
  if (vasp) {
    core::AddNamedCounter(in.serviceProvider.c_str(), 1, 1);
    CheckMMSAccountQuota(in.serviceProvider.c_str(), 1, false);
    MMSAccountingCallback("MMSVASP", in.serviceProvider.c_str(), recipient.c_str(), "", size, nullptr, nullptr,
                          nullptr, nullptr);
  } else if (in.authUser.empty()) {
    CheckMMSAccountQuota(recipient.c_str(), 1, false);
    MMSAccountingCallback("MMSEMail", in.from.c_str(), recipient.c_str(), "", size, nullptr, nullptr, nullptr,
                          nullptr);
  }
}

unsigned SMSPerEMail() {
  char value[32] = "";
  MMSCIniGetProfileString("MMSC", "SMSPerEMail", "", value, sizeof value);
  // Text that is no number yields 0 and so one segment; "3" gives 3 and "300" is held at 255.
  long n = std::strtol(value, nullptr, 10);
  if (n <= 0) return 1;
  return static_cast<unsigned>(std::min<long>(n, kMaxSegmentsPerMail));
}

std::string SMSTemplate(const MMSCSettings& s) {
  if (s.EMailSMSTextOnly) return kTextOnlySMSEMailTemplate;
  std::vector<char> value(kEMailSMSTextMax + 1, '\0');
  MMSCIniGetProfileString("MMSC", "SMSEMailTemplate", kDefaultSMSEMailTemplate, value.data(),
                          static_cast<int>(value.size()));
  return value.data();
}

}  // namespace

EMailSMSResult ConvertEMailToSMS(const EMailSMSInput& input) {
  EMailSMSResult result;
  EMailSMSText mail = ReadEMailSMSText(input.textFormPath);
  result.textFound = mail.found;
  if (!mail.found) return result;
  std::shared_ptr<const MMSCSettings> settings = CurrentMMSCSettings();
  FilterQuotedEMailText(mail.text);
  std::string text = FillEMailSMSTemplate(SMSTemplate(*settings), mail);
  // The later steps work on C strings, so anything behind an embedded NUL is dropped here to keep
  // size and content in agreement.
  text.resize(std::strlen(text.c_str()));
  core::ReplaceGreekLookalikes(text.data(), text.size() + 1);
  // A Greek capital takes two UTF-8 bytes and its Latin twin one, so the text can have become
  // shorter. The replacement must come before ChooseForm, since it can be what lets the text go
  // out in the GSM alphabet.
  text.resize(std::strlen(text.c_str()));
  const MailSMSForm sms = ChooseForm(text, *settings, SMSPerEMail());
  for (size_t i = 0; i < input.recipients.size(); ++i) {
    const std::string& recipient = input.recipients[i];
    // A recipient made up of nothing but control characters counts as empty too.
    if (core::WithoutControlChars(recipient).empty()) {
      core::WriteDebugLogF(kTag, "SMS recipient %zu is empty, skipped", i);
      continue;
    }
    // A fresh copy for each recipient, so a sender that SMSEMailTrackSender sets for one phone
    // does not carry over to the next.
    std::string sender = input.senderOverride;
    SMSEMailTrackSender(sender, recipient, mail.fromAddress, mail.subject);
    const char* sub = settings->SeparateUserQueues && !input.serviceProvider.empty() ? input.serviceProvider.c_str()
                                                                                     : nullptr;
    // The index is the position in the input list, so skipped recipients still use up a number.
    std::string folder = GetOutboundQueueDirectory(sub, static_cast<uint32_t>(i));
    std::vector<std::string> names = QueueForRecipient(MailSMSFileContext{input, recipient, sender, sms}, folder);
    if (names.empty()) continue;
    ++result.recipientsQueued;
    AccountRecipient(input, recipient, sms.size);
    result.files.insert(result.files.end(), names.begin(), names.end());
  }
  return result;
}

}  // namespace mmsc
