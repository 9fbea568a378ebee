// mms_in_store: a received MMS into the MMS-IN store (GetMMSInDirectory):
// XXXXXXXX.hdr, the MMS header text file, and the folder XXXXXXXX/ of its
// part files; then the received-MMS callback.
//
// Contract:
//  - ParseInboundMMS(recipient, notification PDU, retrieved PDU or none)
//    returns the header file's path, or nothing when it cannot be created
//    (the caller logs "ParseInboundMMS failed").
//  - The header lines come from one rebuilt block of at most 2048 octets:
//    Message-type (m-retrieve-conf when neither PDU has one),
//    Transaction-id, MMS-version, From, every other field 0x81-0xBF in
//    rising order (only the first of each code; never Content-location),
//    a To of the recipient when neither PDU has a To, and Content-Type.
//    Each field comes from the retrieved PDU when it holds it, else from
//    the notification; a field that does not fit is left out.
//  - Parts (ChooseMMSPartName, mms_decode.h) are created new, never
//    replacing a file: a taken name becomes name1.ext ... name100.ext, and
//    past those a random unique name. A part that cannot be created is
//    left out; a malformed body keeps the parts before it. The .hdr is
//    complete and closed before the callback runs.
//  - The folder XXXXXXXX/ is made first (that claims the random id); the
//    header file is written as ".~XXXXXXXX.hdr" and renamed into place
//    when the parts are saved, so a reader of the store never finds half
//    a message.
//  - Several threads may call at once: each call has its own random name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace gw {

std::optional<std::string> ParseInboundMMS(const std::string& recipient, const uint8_t* notification,
                                           size_t notificationLength, const uint8_t* message,
                                           size_t messageLength);

}  // namespace gw
