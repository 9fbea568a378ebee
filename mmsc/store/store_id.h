// store_id: the id of a stored message (MMSCMessageId) and the store's
// folders and paths.
//
// Contract:
//  - Local form "yyyymmdd/hh/XXXXXXXX" (20 characters): the local date and
//    hour of acceptance and the message number in eight upper-case hex
//    digits. The number comes from GetSecureRandomID, so one seen id or
//    retrieval URL tells nothing of any other. It is also the message's
//    path below the store root (GetMMSCDataDirectory).
//  - NewMMSCMessageId: the current local time (clock seam) and a fresh
//    secure number; the day and hour folders exist when it returns. They
//    are made once per hour of the clock (and again when a later create
//    finds them gone), not once per message.
//  - CreateStoredMessageFile creates <root><id>.MMS new, read-write, never
//    over another file: a taken name takes another number (id updated in
//    place). False (errno in *error) when no file could be made.
//  - ExternalMessageId: the local id, '@' and [MMSC] HostName; the id
//    alone when HostName is empty, an id holding '@' unchanged.
//  - StoreRecordPath(id or store file name): root + the id without a
//    leading '/', a final ".mms" or ".wml" (any case) removed, + ".INI".
//  - Any thread may call.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/osfile.h"
#include "platform/base/sysclock.h"

namespace mmsc {

struct MMSCMessageId {
  uint32_t number = 0;
  std::string localId;  // yyyymmdd/hh/XXXXXXXX
  std::string hourPath; // yyyymmdd/hh/
};

MMSCMessageId MakeMMSCMessageId(const SystemTime& localTime, uint32_t number);
MMSCMessageId NewMMSCMessageId();
// Makes the day and hour folders of id below the store root (once per
// hour: a folder made before is not looked for again).
bool EnsureStoreFolders(const MMSCMessageId& id);
bool CreateStoredMessageFile(MMSCMessageId& id, osf::File& out, std::string& path, int* error = nullptr);

std::string ExternalMessageId(std::string_view localId);
std::string StoreRecordPath(std::string_view idOrFile);
std::string StoreFilePath(std::string_view localId, const char* extension);

}  // namespace mmsc
