/*
 * Turns a push, given as hexadecimal text, into queue files: one IPNOTIFY file, or a group of SMS
 * files for a gateway's folder. File texts are built whole in memory, then Publish writes and
 * renames them or discards the file. For SMS, WriteGatewaySMSFiles counts the segments,
 * WriteSMSFileGroup makes that many files and settles the reference, and a callback then builds
 * the texts. That order is needed because the reference stands in the UDH of a segmented push and
 * is not final until the files are made. No state is kept between calls.
 */
#include "mmsc/delivery/notify_queue.h"

#include <cstdio>

#include "core/debug_log.h"
#include "core/queue_create.h"
#include "core/util/strutil.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

constexpr const char* kTag = "DeliverMMSMessage";

// Keys an SMS file of a notification writes itself.
constexpr const char* kReservedKeys[] = {"PhoneNumber", "Sender", "SubmittedBy", "SubmitUser", "Data",
                                         "UDH",         "pid",    "dcs",         "Binary"};

// The name is appended directly to the directory, so the directory has to end in a separator
// itself.
std::string ProgramDataFolder(const char* name) {
  char data[4096] = "";
  GetProgramDataDirectory(data);
  return std::string(data) + name + "/";
}

// Stripping control characters keeps a value on its own line: a CR LF inside a number cannot start
// another key.
void Line(std::string& text, const char* key, const std::string& value) {
  text += key;
  text += '=';
  text += core::WithoutControlChars(value);
  text += "\r\n";
}

// A failed write and a failed rename end the same way, with the file discarded, so callers need no
// cleanup of their own.
bool Publish(core::NewQueueFile& f, const std::string& text) {
  if (!f.file.WriteAll(text) || !core::PublishQueueFile(f)) {
    core::DiscardQueueFile(f);
    return false;
  }
  return true;
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> WriteIPNotifyQueueFile(const std::string& number, const std::string& originalRecipient,
                                                  const std::string& pushHex, const std::string& messageId) {
  core::NewQueueFile f;
  if (!core::CreateMessageFile(f, ProgramDataFolder("IPNOTIFY"), "ipn")) return std::nullopt;
  std::string text = "[IPNotify]\r\n";
  Line(text, "PhoneNumber", number);
  Line(text, "OriginalRecipient", originalRecipient);
  Line(text, "PushData", pushHex);
  if (!messageId.empty()) Line(text, "MessageID", messageId);
  if (!Publish(f, text)) return std::nullopt;
  return NameOf(f.path);
}

std::vector<SMSSegment> SegmentPush(const std::string& pushHex, uint32_t reference, unsigned maxOctets, bool ref16,
                                    bool asIs) {
  // L counts the octets of one SMS including its UDH; 0 selects 140.
  size_t L = maxOctets ? maxOctets : 140;
  // The 14 characters are the 7 octets of the short UDH. With L = 140 a push of up to 266
  // characters (133 octets) stays in one SMS.
  if (asIs || pushHex.size() + 14 <= 2 * L) return {{"0605040B8423F0", pushHex}};
  // The longer UDH takes 12 octets (24 characters), or 13 with a 16-bit reference. With L = 140
  // that leaves 256 or 254 characters. Both are even, so no octet is split between segments; 300
  // characters become segments of 256 and 44.
  size_t per = 2 * L - 24 - (ref16 ? 2 : 0);
  size_t count = (pushHex.size() - 1) / per + 1;
  std::vector<SMSSegment> out;
  char udh[40];
  for (size_t k = 1; k <= count; ++k) {
    if (ref16)
      std::snprintf(udh, sizeof udh, "0C05040B8423F00804%04X%02X%02X", reference & 0xFFFF,
                    static_cast<unsigned>(count & 0xFF), static_cast<unsigned>(k & 0xFF));
    else
      std::snprintf(udh, sizeof udh, "0B05040B8423F00003%02X%02X%02X", reference & 0xFF,
                    static_cast<unsigned>(count & 0xFF), static_cast<unsigned>(k & 0xFF));
    out.push_back({udh, pushHex.substr((k - 1) * per, per)});
  }
  return out;
}

std::vector<std::string> SendOptionLines(const std::vector<std::string>& options) {
  std::vector<std::string> out;
  for (const std::string& option : options) {
    std::string line = core::WithoutControlChars(option);
    if (line.empty()) continue;
    if (core::StartsWithNoCase(line.c_str(), "MMWAPURLOnly=") || core::StartsWithNoCase(line.c_str(), "MMWAPTemplate-"))
      continue;
    size_t eq = line.find('=');
    // Without '=' the whole line is the key. Blanks around it are cut for the comparison, so "Data
    // =00" is still caught as Data; the line itself is kept as written.
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    while (!key.empty() && key.front() == ' ') key.erase(0, 1);
    bool reserved = line.front() == '[' || key.empty();
    for (const char* k : kReservedKeys) reserved = reserved || core::EqualNoCase(key, k);
    if (reserved) {
      core::WriteDebugLogF(kTag, "Send option dropped: %s", key.c_str());
      continue;
    }
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> WriteSMSFileGroup(const std::string& folder, const std::string& number, size_t count,
                                           uint32_t reference, const SMSGroupTexts& texts) {
  // Every segment of a group is made (under its temporary name) before any
  // is published: a segment the gateway has already sent must not free the
  // group's reference for another message to the same phone while the rest
  // of this group is still to come.
  std::vector<core::NewQueueFile> files(count);
  for (size_t k = 0; k < count; ++k) {
    // CreateSARSegmentFile may change reference when the group name is taken. That is accepted for
    // the first segment; the later ones must get the same reference or the phone could not join
    // them.
    uint32_t before = reference;
    bool made = count == 1
                    ? core::CreateMessageFile(files[k], folder, "req")
                    : core::CreateSARSegmentFile(files[k], folder, number.c_str(), reference,
                                                 static_cast<unsigned>(count), static_cast<unsigned>(k + 1), "req");
    if (made && k > 0 && reference != before) made = false;  // the group would carry two references
    if (!made) {
      core::WriteDebugLogF(kTag, "Unable to queue the SMS for %s", core::WithoutControlChars(number).c_str());
      return {};  // the files made so far are removed as they go
    }
  }
  // The first name may have been taken: the group goes under the reference
  // it got.
  std::vector<std::string> text = texts(reference);
  std::vector<std::string> written;
  // A segment that fails here is left out of the result while the others still go out, so a caller
  // can compare the number of names with the count.
  for (size_t k = 0; k < count && k < text.size(); ++k)
    if (Publish(files[k], text[k])) written.push_back(NameOf(files[k].path));
  return written;
}

std::vector<std::string> WriteGatewaySMSFiles(const GatewaySMS& sms, const std::string& pushHex,
                                              uint8_t transactionId) {
  // This first split serves just for the count. It does not depend on the reference, so the split
  // in the callback gives the same number of segments.
  size_t count = SegmentPush(pushHex, transactionId, sms.maxOctets, sms.ref16, sms.asIs).size();
  char dcs[4];
  std::snprintf(dcs, sizeof dcs, "%02X", sms.dcs);
  return WriteSMSFileGroup(sms.folder, sms.number, count, transactionId, [&](uint32_t reference) {
    std::vector<std::string> out;
    for (const SMSSegment& segment : SegmentPush(pushHex, reference, sms.maxOctets, sms.ref16, sms.asIs)) {
      std::string text = "[SMS]\r\n";
      Line(text, "SubmittedBy", sms.submittedBy);
      text += "SubmitUser=localsystem-mmsc\r\n";
      Line(text, "PhoneNumber", sms.number);
      if (!sms.sender.empty()) Line(text, "Sender", sms.sender);
      Line(text, "Data", segment.data);
      Line(text, "UDH", segment.udh);
      text += "pid=00\r\n";
      text += std::string("dcs=") + dcs + "\r\n";
      text += "Binary=1\r\n";
      // Option lines are written as they are, without the stripping done by Line, so they must
      // come from SendOptionLines.
      for (const std::string& option : sms.optionLines) text += option + "\r\n";
      out.push_back(std::move(text));
    }
    return out;
  });
}

}  // namespace mmsc
