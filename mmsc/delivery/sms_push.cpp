/*
 * Cuts a text into SMS segments, in Unicode or GSM 7-bit form, and queues one gateway file per
 * segment. WriteSMSPushFiles segments the text twice: first with reference 0 just to count, then
 * in the callback with the reference it is handed. This holds only as long as the number of
 * segments does not depend on the reference.
 */
#include "mmsc/delivery/sms_push.h"

#include <cstdio>

#include "core/message_id.h"
#include "core/sms_segments.h"
#include "core/util/gsm_text.h"
#include "core/util/strutil.h"
#include "mmsc/delivery/notify_queue.h"

namespace mmsc {

namespace {

core::SegmentRules Rules(const SMSPushLimits& l) {
  core::SegmentRules r;
  r.maxSeptets = l.maxText;
  r.maxOctets = l.maxBinary;
  r.ref16 = l.ref16;
  return r;
}

SMSPushSegments Unicode(const std::string& text, uint32_t reference, const SMSPushLimits& l) {
  SMSPushSegments out;
  out.unicode = true;
  for (const core::Segment& seg : core::SplitUnicodeText(text.c_str(), Rules(l), static_cast<uint8_t>(reference))) {
    std::vector<std::string> lines = {"Data=" + seg.data};
    // A segment without a UDH gets no UDH line at all, rather than an empty one.
    if (!seg.udh.empty()) lines.push_back("UDH=" + seg.udh);
    for (const char* line : {"pid=0", "dcs=08", "Binary=1"}) lines.push_back(line);
    out.segments.push_back(std::move(lines));
  }
  return out;
}

SMSPushSegments GSM(const std::string& text, uint32_t reference, const SMSPushLimits& l) {
  SMSPushSegments out;
  std::vector<uint8_t> codes(kMaxSMSPushChars + 2, 0);
  codes.resize(core::UTF8ToGSMSeptets(text.c_str(), codes.data(), kMaxSMSPushChars));
  // With the default limits 160 septets still fit one segment and 161 go to the splitter; asIs
  // keeps a text of either length whole.
  if (l.asIs || codes.size() <= core::MaxSegmentSeptets(Rules(l))) {
    out.segments.push_back({"Data=" + core::EscapeQueueData(core::GSMSeptetsToUTF8(codes.data(), codes.size())),
                            "pid=0", "dcs=0", "Binary=0"});
    return out;
  }
  // The text as the phone gets it, cut by the shared splitter.
  std::string shown = core::GSMSeptetsToUTF8(codes.data(), codes.size());
  for (const core::Segment& seg : core::SplitGSMText(shown.c_str(), Rules(l), static_cast<uint8_t>(reference)))
    out.segments.push_back({"UDH=" + seg.udh, "Data=" + seg.data, "pid=0", "dcs=0", "Binary=1"});
  return out;
}

std::string Line(const char* key, const std::string& value) {
  // Control characters are taken out because a line break inside a value would end its line early
  // and start another.
  return std::string(key) + "=" + core::WithoutControlChars(value) + "\r\n";
}

}  // namespace

SMSPushSegments SegmentSMSPushText(const std::string& text, uint32_t reference, const SMSPushLimits& l) {
  // Decided once for the whole text, so the segments of a group never mix the two encodings.
  if (core::UTF8StringRequiresUnicodeEncoding(text.c_str())) return Unicode(text, reference, l);
  return GSM(text, reference, l);
}

std::vector<std::string> WriteSMSPushFiles(const SMSPushFile& sms, const std::string& text) {
  // The reference is taken only for a group, as the segments show.
  size_t count = SegmentSMSPushText(text, 0, sms.limits).segments.size();
  uint32_t reference = count > 1 ? core::GetNextReferenceNumber() : 0;
  return WriteSMSFileGroup(sms.folder, sms.number, count, reference, [&](uint32_t ref) {
    std::vector<std::string> files;
    for (const std::vector<std::string>& lines : SegmentSMSPushText(text, ref, sms.limits).segments) {
      std::string file = "[SMS]\r\n" + Line("SubmittedBy", sms.submittedBy) + "SubmitUser=localsystem-mmsc\r\n";
      if (!sms.sender.empty()) file += Line("Sender", sms.sender);
      file += Line("PhoneNumber", sms.number);
      // Segment and option lines are written as they stand, without the cleaning Line does, so
      // each must already be one complete "key=value" line.
      for (const std::string& line : lines) file += line + "\r\n";
      for (const std::string& option : sms.optionLines) file += option + "\r\n";
      files.push_back(std::move(file));
    }
    return files;
  });
}

}  // namespace mmsc
