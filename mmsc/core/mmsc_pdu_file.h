// mmsc_pdu_file: a binary MMS PDU to the MMS header text file and its part
// files, for the service centre's local store, web pages and handset
// adaptation. The service centre's profile of the shared decoder
// (core/mms_decode.h), not a copy of it.
//
// Contract:
//  - ParseMMSMessageToFile writes the text file at outputPath (created or
//    replaced) and the part files in the folder beside it named like it
//    without its extension (created when missing). Lines, each ending CR
//    LF, with control characters made blanks: "X-OrvoMMS-Received-From-
//    VASP: <vasp>" when given; "From: <sender>" ("/TYPE=PLMN" added to a
//    sender holding neither '@' nor "/TYPE=") when given; one line per
//    recipient (kept as it is when it begins TO:, CC:, BCC:, D-TO: or
//    D-CC:, ignoring case, else "To: " and the entry); the PDU's header
//    lines (no Bcc, Cc, To when recipients are given, no From when a
//    sender is); then per saved part "X-OrvoMMS-Content-Location:
//    <folder>/<file>;<type>[;charset=<cs>]" with its Content-ID and
//    Content-Header lines.
//  - Part names: Name or Content-Location cleaned, else the Content-ID
//    (plus the type's extension when it holds no '.'), else unk<n>; ? * :
//    / \ | < > made '-'; ".", ".." and empty names never used. A part file
//    is created new, never over another (name1..name100, then a random
//    name); a part that cannot be saved gets no lines.
//  - SMIL rewrite: in each saved application/smil part, a whole reference
//    "cid:<Content-ID>" (ignoring case, up to a quote, blank, '<', '>',
//    '(', ')', ',' or ';') of a part saved under another name becomes that
//    file name (with & " ' as entities); at most 10000 Content-IDs are
//    remembered. Only the files this call saved are opened.
//  - Returns false when the text file cannot be created (nothing written);
//    a malformed body ends the part walk with the parts saved so far.
//    Debug lines under the tag "ParseMMSMessageToFile".
//  - Any thread may call; callers choose distinct output paths.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mmsc {

struct MMSToFileRequest {
  const uint8_t* pdu = nullptr;
  size_t length = 0;
  std::string vaspAccount;              // empty: none
  std::string sender;                   // empty: none
  std::vector<std::string> recipients;  // empty: none
  std::string outputPath;
};

bool ParseMMSMessageToFile(const MMSToFileRequest& request);

}  // namespace mmsc
