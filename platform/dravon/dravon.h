// dravon: what the gateway asks of the MMS service centre's library.
//
// Contract: IsMMSCServiceActive is non-zero while a live process holds
// mmsc's single-instance lock on its shared area "/ORVO_MMSC_ShMem" (with
// the VANTREL_INSTANCE suffix, as SharedAreaName gives it), 0 otherwise. It
// only tries the lock; it never creates or maps the area. Any thread may
// call. The maker's C-style name, in the global namespace.
#pragma once

int IsMMSCServiceActive();
