// mms_header: the two helpers for binary MMS PDUs of the send API: the
// Encoded-string-value of a header text, and the repair of a ready-made MMS
// file's header (message type, recipients, Date).
//
// Contract:
//  - AddMMSEncodedString appends text as an Encoded-string-value (plain
//    text and 0x00; with a non-ASCII octet: value length, 0xEA for UTF-8,
//    the text and 0x00) and returns the text length + 1.
//  - FixMMSHeader rewrites the file when something changes: the message
//    type forced to messageType; with recipients given, every To, Cc and
//    Bcc replaced by one To per recipient ("<address>/TYPE=WAPP|SMSP|PLMN"
//    and, with a push flag and a template, ":<template>"), as many as fit
//    in 1,024 octets (the others are named in a debug line); a Date added
//    when there is none. The new fields go just before Content-Type, the
//    last header field. With from given, every From field is replaced by
//    one naming that address (Address-present-token; "#insert": the
//    Insert-address-token). A file without a
//    Content-Type field, or one that
//    cannot be read, is left as it is. The file is written whole under a
//    temporary name and renamed into place. No result: the caller sends
//    the file as it then stands. Any thread may call.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/mms_fields.h"

namespace core {

size_t AddMMSEncodedString(std::vector<uint8_t>& out, std::string_view text);

void FixMMSHeader(const std::string& fileName, uint8_t messageType, const std::vector<std::string>* recipients,
                  bool wapPush, bool smsPush, std::string_view templateText, std::string_view from = {});

}  // namespace core
