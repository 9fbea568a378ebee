// thread_registry: the number and description of each registered thread.
//
// Contract:
//  - The registry has kThreadRegistrySize (4096) slots; a thread's number
//    is its slot + 1, 0 for an unregistered thread (or a full registry).
//  - TakeThreadSlot registers the calling thread under description (cut to
//    99 bytes) in the first free slot; FreeThreadSlot frees the calling
//    thread's slot. Both return the number (0: none).
//  - GetThreadNumber and GetThreadDescription may be called from any thread
//    and from a signal handler (no lock, no allocation).
//  - The registry logs nothing: the debug log rests on it for the number in
//    its lines, and the process frame writes the registration lines.
#pragma once

namespace core {

inline constexpr int kThreadRegistrySize = 4096;

int TakeThreadSlot(const char* description);
int FreeThreadSlot();
int GetThreadNumber();
// The calling thread's registered description, empty when unregistered.
const char* GetThreadDescription();
// Frees every slot (main at start-up, tests).
void ClearThreadRegistry();

}  // namespace core
