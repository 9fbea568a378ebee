// inbound_pass: what the inbound SMS threads and the receipt thread share
// while they take a file from SMS-IN.
//
// Contract:
//  - InboundFileLock: one process-wide lock, held only around opening an
//    inbound file and around closing and deleting it, so that no thread
//    opens a file another is deleting. The open itself (read and write,
//    sharing reads only) is the lock on that message: another thread's
//    open fails and it skips the file.
//  - ReplySMPPOptions: the options a 2-way reply carries: the sub-addresses
//    swapped, then the items named in [KORVEL] 2WayReplyCopySMPPOptions.
//  - TwoWayMessageOf: the record as the 2-way commands see it; a binary
//    message whose dcs means GSM 7-bit or UCS-2 becomes text. dcs 0x11 and
//    0xF1 read as 0 (callers apply it to the record first).
//  - WriteInboundRetry: the file's "[ErrorDetail]" section (only a whole
//    section line is cut) with RetryCount = count and LastRetryTime now.
//  - KeepProcessedCopy: a byte copy under the file's name with extension
//    ext in today's SMS-IN folder, its access and write times kept; false
//    when it could not be written.
//  - RunTwoWayStep: the 2-way step with the settings read at every file.
//  - Any inbound thread.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "core/queue_file.h"
#include "gateway/inbound/twoway_run.h"
#include "platform/base/osfile.h"

namespace gw {

using namespace core;

std::mutex& InboundFileLock();
bool OpenInboundFile(const std::string& path, osf::File& file);
// Closes the file and deletes it, under the lock.
void DeleteInboundFile(osf::File& file, const std::string& path);

std::string ReplySMPPOptions(const char* smppOptions);
// The file's last-write time, local: "yyyymmdd" and "hhmmss".
void InboundFileDateTime(const osf::File& file, std::string& date, std::string& time);
TwoWayMessage TwoWayMessageOf(const SMSMessageRecord& record, const std::string& fileName, const std::string& date,
                              const std::string& time);

bool WriteInboundRetry(osf::File& file, uint32_t count);
bool KeepProcessedCopy(osf::File& file, const std::string& path, const char* ext);

// The 2-way step of a loaded record: 2WayProxy and 2WayReplySameServer
// read now, the reply SMPP options built, then Run2WayCommand.
TwoWayOutcome RunTwoWayStep(const SMSMessageRecord& record, const std::string& fileName, const std::string& date,
                            const std::string& time, TwoWayThreadState& state);

}  // namespace gw
