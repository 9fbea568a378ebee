// admin_folders: the MMS centre's queue and status area as the
// administration pages see them (its folders: core/mmsc_paths.h).
//
// Contract:
//  - CountVASPQMessages: in the VASP queue folder and each folder directly
//    inside it, the *.MMS files that have a .INI file of the same name
//    beside them.
//  - OpenMMSCSharedStatusArea maps mmsc's area "/ORVO_MMSC_ShMem" for
//    reading (true when it exists); CloseMMSCSharedStatusArea unmaps it.
//  Settings are read at every call; any thread may call.
#pragma once
#include <cstdint>

#include "platform/base/shmarea.h"

namespace gw {

uint32_t CountVASPQMessages();

bool OpenMMSCSharedStatusArea(SharedArea& area);
void CloseMMSCSharedStatusArea(SharedArea& area);

}  // namespace gw
