// send_picture: the picture kind of the send API (PictureMessageDataText,
// PictureMessageDataFile, PictureMessageDataURL): a JPEG, GIF, PNG or BMP
// picture sent as an MMS, as EMS variable pictures (IE 12, one column
// strip per segment, the Text in the first) or as a Nokia picture message
// to port 158A (text item and OTA bitmap item).
//
// Contract:
//  - Only a picture whose first bytes are recognised reaches ImageMagick,
//    and only from a private staging folder of the request, removed with
//    everything in it (picture and bitmap) whatever the outcome.
//  - The builders below are pure and end on any input. ParseOTABitmap
//    trusts nothing: a header cut short, or pixel bytes that are not
//    exactly rows of width / 8 bytes, is refused.
//  - Error pages are titled "Invalid Picture Message Data" (nothing loaded,
//    not recognised) or "Picture Message Conversion Failed" with the
//    reason ("Error:  " and the reason as heading, the reason as text).
#pragma once
#include <string>
#include <string_view>

#include "gateway/web/send_content.h"

namespace gw {

using namespace core;

enum PictureFormat { kPictureUnknown = 0, kPictureBMP = 1, kPictureJPEG = 2, kPictureGIF = 3, kPicturePNG = 4 };
enum PictureOutput { kPictureOutEMS = 5, kPictureOutNokia = 6, kPictureOutMMS = 7 };

PictureFormat RecognisePicture(std::string_view data);
const char* PictureExtension(PictureFormat format);  // ".jpg", ...; "" for unknown
PictureOutput PictureOutputOf(std::string_view value);

// The OTA bitmap header (4 bytes, or 6 when its info field says the sizes
// are 16-bit) and where the rows of pixel bytes begin.
struct OTABitmap {
  bool ok = false;
  unsigned width = 0;
  unsigned height = 0;
  size_t pixelsAt = 0;
};
OTABitmap ParseOTABitmap(std::string_view otb);

// EMS variable pictures of pixel rows (width / 8 bytes each, top row
// first); text goes into the first segment's Data (UCS-2 when unicode,
// else packed GSM septets).
ContentPlan BuildEMSPictureSegments(std::string_view pixels, unsigned width, unsigned height, const std::string& text,
                                    bool unicode, const ContentLimits& limits);

// The Nokia picture message payload: "0", the text item (Latin or UCS-2),
// the bitmap item with the whole OTA bitmap.
std::string NokiaPicturePayload(const std::string& text, std::string_view otb);
ContentPlan BuildNokiaPictureSegments(std::string_view payload, const ContentLimits& limits);

}  // namespace gw
