// mms_decode: binary MMS PDUs (MMS encapsulation over WSP) to the lines of
// the MMS header text file, and the walk over the body parts of a message.
// The gateway's MMS-IN store and the MMS service centre share it.
//
// Contract:
//  - DecodeMMSHeaders turns one header block (the PDU's header, or one
//    rebuilt from selected fields) into its lines, each ending CR LF, in
//    the order of the fields; the Content-Type line is the last and ends
//    the decoding. Unknown codes, unexpected value forms and values that
//    give no line are passed over; a truncated block ends early. It never
//    fails and never reads at or past block + length. Every decoded text
//    has its CR, LF and other control characters made blanks
//    (CleanMMSHeaderText), so a value cannot add a line; an application
//    header named "X-OrvoMMS-..." (the text file's own lines) is dropped.
//    DecodeMMSHeadersToFile writes the same lines to an open file; write
//    errors are not reported.
//  - Tokens, counts and limits of X-Mms-MM-Flags, -Mbox-Totals,
//    -Mbox-Quotas, -Message-Count, -Start, -Limit and the forwarded count
//    of -Previously-Sent-By/-Date are read as the MMS encapsulation gives
//    them: tokens one octet, numbers Integer-values.
//  - WalkMMSBodyParts finds the body after the Content-Type field and reads
//    each multipart entry: its media type, the Name and Charset parameters,
//    Content-Location, Content-ID and the "X-" headers, and where its data
//    lies. It stops at the first entry whose lengths cannot be read, whose
//    data would start before its headers end or run past the end; entries
//    read before stay. Working limits: name 263, content type 511,
//    Content-ID 511, charset 255 characters, collected headers 2047 in all
//    and each at most 1023; longer values are cut. Debug lines under the
//    tag "ParseInboundMMS".
//  - ChooseMMSPartName: the file name of a part (number counts from 1):
//    its name cleaned (quotes stripped, what follows the last '\', '/' and
//    ':', then ? * : / \ | made '-'), else its Content-ID cleaned the same
//    way with the extension of its type added when it holds no '.', else
//    "unk<n>" and the extension. A name that is empty, "." or ".." counts
//    as none, and a leading '.' becomes '-', so a part never names a
//    folder or a hidden file; ';' (which ends the name in a location line)
//    becomes '-' too.
//  - Any thread may call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/osfile.h"

namespace core {

// How a program's decoder differs from the gateway's (the defaults). The
// MMS service centre's profile names the types 0x00-0x4B, leaves out the
// recipient and sender fields it writes itself, writes Content-Location,
// keeps only Q, charset and textual Content-Type parameters, logs under
// its own tag, never names a part by its Content-ID during the walk, cuts
// Content-IDs at 255, makes < and > '-' in names too and asks its
// MMSCTYPE.INI section for extensions.
struct MMSDecodeProfile {
  const char* (*typeName)(unsigned code) = nullptr;  // null: WSPContentTypeToName
  bool skipRecipients = false;                      // Bcc, Cc, To give no lines
  bool skipFrom = false;                            // From gives no line
  const char* contentLocationName = nullptr;        // the line name of 0x83
  bool contentTypeParamsFiltered = false;
  const char* walkTag = nullptr;                    // null: "ParseInboundMMS"
  bool contentIdNamesPart = true;                   // a safe Content-ID names the part in the walk
  bool anglesInvalidInNames = false;                // < and > made '-' in part names too
  size_t maxContentId = 0;                          // 0: 511
  size_t maxParts = 0;                              // entries read of one multipart, 0: all
  const char* extensionTypeSection = nullptr;       // MMSCTYPE.INI section asked for extensions
};

std::string DecodeMMSHeaders(const uint8_t* block, size_t length, const MMSDecodeProfile& profile = {});
void DecodeMMSHeadersToFile(const uint8_t* block, size_t length, osf::File& out);

// The text with each octet below 0x20 (except ESC, kept for ISO-2022
// texts) and 0x7F made a blank.
std::string CleanMMSHeaderText(std::string_view text);

struct MMSBodyPart {
  std::string contentType;  // media type only; empty when it could not be read
  std::string name;         // Name parameter or Content-Location, as given
  std::string contentId;    // quotes or angle brackets stripped
  std::string charset;      // empty when none or not known
  std::vector<std::string> headers;  // "X-Name: value"
  size_t dataOffset = 0;    // into the PDU
  size_t dataLength = 0;
};

// A Content-Type value at p (media type and parameters, as the header line
// writes it); p ends after the value. Empty when nothing can be read.
std::string DecodeMMSContentType(const uint8_t*& p, const uint8_t* end, const MMSDecodeProfile& profile = {});

std::vector<MMSBodyPart> WalkMMSBodyParts(const uint8_t* pdu, size_t length, const MMSDecodeProfile& profile = {});
// The offset of the body (just after the Content-Type field), nothing
// when the header has no Content-Type.
std::optional<size_t> FindMMSBodyOffset(const uint8_t* pdu, size_t length);
// The entries of a multipart body lying in data[begin, length) (entry
// count, then the entries); offsets are into data. complete is false when
// an entry could not be read or the profile's part limit left entries out.
struct MMSMultipartWalk {
  std::vector<MMSBodyPart> parts;
  bool complete = true;
};
MMSMultipartWalk WalkMMSMultipart(const uint8_t* data, size_t begin, size_t length,
                                  const MMSDecodeProfile& profile = {});
std::string ChooseMMSPartName(const MMSBodyPart& part, unsigned number, const MMSDecodeProfile& profile = {});

}  // namespace core
