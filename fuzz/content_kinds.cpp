// Fuzz target: what the send API's content kinds read from callers: the
// ring-tone recognition and iMelody cutting, the hexadecimal content form,
// the picture signatures, the OTA bitmap reader with the EMS picture
// strips, and the EMS markup scanner. The first byte picks the reader and
// its options; the rest is the input. Every segment made fits one SMS
// (140 octets) and every recognised bitmap holds exactly its rows.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/util/gsm_text.h"
#include "fuzz/fuzz_util.h"
#include "gateway/web/send_ems_text.h"
#include "gateway/web/send_picture.h"
#include "gateway/web/send_ringtone.h"

namespace {

void CheckFits(const gw::ContentPlan& plan) {
  if (!plan.error.empty()) {
    FUZZ_CHECK(plan.segments.empty());
    return;
  }
  FUZZ_CHECK(!plan.segments.empty());
  for (const core::Segment& s : plan.segments) FUZZ_CHECK(s.udh.size() + s.data.size() <= 280);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  gw::ContentLimits limits;
  limits.ref16 = (mode & 0x10) != 0;
  limits.maxSegments = 6;
  switch (mode & 0x07) {
    case 0: {
      gw::RingToneRecognition r = gw::RecogniseRingTone(input);
      FUZZ_CHECK(r.name.size() <= 251);
      CheckFits(gw::BuildEMSMelodySegments(gw::CutIMelody(input, (mode & 0x20) != 0), limits));
      break;
    }
    case 1: {
      std::string hex = input;
      if (gw::DecodeSignedHexContent(hex, {"4D546864", "FFD8FF", "424D"})) FUZZ_CHECK(hex.size() <= input.size() / 2);
      CheckFits(gw::BuildNokiaRingToneSegments(input, limits));
      CheckFits(gw::BuildSCKLSegments(input, limits));
      break;
    }
    case 2: {
      gw::OTABitmap b = gw::ParseOTABitmap(input);
      if (b.ok) {
        FUZZ_CHECK(input.size() - b.pixelsAt == (b.width + 7) / 8 * b.height);
        if (b.width % 8 == 0) {
          const std::string text = (mode & 0x20) ? "Hi \xE4\xBD\xA0" : ((mode & 0x40) ? "Hello there" : "");
          const bool unicode = (mode & 0x20) != 0;
          CheckFits(gw::BuildEMSPictureSegments(std::string_view(input).substr(b.pixelsAt), b.width, b.height, text,
                                                unicode, limits));
        }
      }
      gw::RecognisePicture(input);
      CheckFits(gw::BuildNokiaPictureSegments(gw::NokiaPicturePayload(input.substr(0, 64), input), limits));
      break;
    }
    default: {
      const bool unicode = core::UTF8StringRequiresUnicodeEncoding(input.c_str()) != 0;
      gw::EMSTextScan scan = gw::ScanEMSText(input.substr(0, 8191), unicode, limits.ref16);
      FUZZ_CHECK(scan.segments.size() <= gw::kMaxEMSSegments);
      for (const gw::EMSTextContent& c : gw::BuildEMSTextContent(scan, limits)) {
        size_t dataOctets = c.binary ? c.data.size() / 2 : (core::CountGSMSeptets(c.data.c_str()) * 7 + 7) / 8;
        FUZZ_CHECK(c.udh.size() / 2 + dataOctets <= 140);
      }
      break;
    }
  }
  return 0;
}
