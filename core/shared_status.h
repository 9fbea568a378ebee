// shared_status: the program's shared status area once main has made it.
//
// Contract: ProgramSharedArea() is the one area of this process (empty
// until main creates it with SharedAreaCreate). SetSharedStatusByte and
// GetSharedStatusByte touch one byte of it and do nothing (answer 0) while
// it is not mapped or the index is outside it. Any thread may call.
#pragma once
#include <cstdint>

#include "platform/base/shmarea.h"

namespace core {

SharedArea& ProgramSharedArea();
void SetSharedStatusByte(int index, uint8_t value);
uint8_t GetSharedStatusByte(int index);

}  // namespace core
