// ppg_queue: the file a WAP push for the operator's push proxy gateway
// waits in, <ProgramData>OUTPPGQ/*.req. The gateway's send API and the
// centre's notifications write it; the centre's push thread sends it.
//
// Contract:
//  - GetPPGQueueDirectory: <ProgramData>OUTPPGQ/ (not created here).
//  - WritePPGQueueFile(number, contentType, applicationId, dataHex): one
//    message file of that folder (queue_create.h: written whole, then
//    renamed into place; a writer that fails leaves nothing) holding
//    "[WAPPUSH]", PhoneNumber, ContentType, XWapApplicationId (only when
//    not empty) and Data (the push body in hex), each value without its
//    control characters. False when the file could not be made.
//  - Any thread may call.
#pragma once
#include <string>

namespace core {

std::string GetPPGQueueDirectory();
bool WritePPGQueueFile(const std::string& number, const std::string& contentType, const std::string& applicationId,
                       const std::string& dataHex);

}  // namespace core
