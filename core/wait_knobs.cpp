// wait_knobs: the one record of wait lengths (see wait_knobs.h).
#include "core/wait_knobs.h"

namespace core {

namespace {
WaitKnobs g_knobs;
}  // namespace

const WaitKnobs& Waits() { return g_knobs; }

WaitKnobs& WaitKnobsForTests() { return g_knobs; }

}  // namespace core
