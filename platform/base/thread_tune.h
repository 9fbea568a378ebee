// thread_tune: what the operating system is told about the calling thread.
//
// Contract:
//  - SetThisThreadName(name): the name ps -L and top -H show for the
//    calling thread: name without a leading "Thread", cut to the 15 bytes
//    the system keeps. Nothing else reads it.
//  - LowerThisThreadPriority(steps): the calling thread (only it) runs
//    steps nice levels below where it ran, up to the lowest level. Threads
//    that take work in (request threads) are lowered so that the threads
//    that pass it on get the processor first when both want it; an idle
//    processor still runs the lowered ones at full speed. Raising it back
//    needs a privilege the programs do not ask for, so it lasts for the
//    thread's life. False when the system refused it (nothing changed).
//  - Any thread may call these; neither can fail in a way that matters.
#pragma once

namespace osf {

void SetThisThreadName(const char* name);
bool LowerThisThreadPriority(int steps);

}  // namespace osf
