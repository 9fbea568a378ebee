// shared_status: bytes of the program's shared status area (see shared_status.h).
#include "core/shared_status.h"

namespace core {

SharedArea& ProgramSharedArea() {
  static SharedArea area;
  return area;
}

void SetSharedStatusByte(int index, uint8_t value) {
  SharedArea& a = ProgramSharedArea();
  if (a.bytes && index >= 0 && index < static_cast<int>(kSharedAreaSize)) a.bytes[index] = value;
}

uint8_t GetSharedStatusByte(int index) {
  SharedArea& a = ProgramSharedArea();
  if (a.bytes && index >= 0 && index < static_cast<int>(kSharedAreaSize)) return a.bytes[index];
  return 0;
}

}  // namespace core
