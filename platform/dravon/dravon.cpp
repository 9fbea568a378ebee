#include "platform/dravon/dravon.h"

#include "platform/base/shmarea.h"

int IsMMSCServiceActive() { return SharedAreaIsHeld("/ORVO_MMSC_ShMem") ? 1 : 0; }
