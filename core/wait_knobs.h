// wait_knobs: the lengths of the waits that tests shorten, in one record.
//
// Contract:
//  - Waits() is read where a wait begins; its values are the programs'
//    own, which the programs never change.
//  - A test sets a knob through WaitKnobsForTests() while nothing that
//    reads it runs (before it starts the threads that wait), and sets it
//    back afterwards. The ticks and sleeps of time-driven code have their
//    own seam (ClockSetTickOverride, platform/base/sysclock.h).
#pragma once

namespace core {

struct WaitKnobs {
  unsigned debugLogRotatePauseMs = 1000;   // each of the two pauses of a debug log rotation
  unsigned settingsReloadPauseMs = 6000;   // before a settings reload, so an outside editor can finish writing
  unsigned senderStepMs = 1000;            // one wait step of a sender thread (backup waits two)
  unsigned userQLimitsStepMs = 1000;       // one wait step of the user queue limits thread
  unsigned bulkDelaySleepMs = 1000;        // pause of a waiting bulk or delay thread
  unsigned failedLoginDelayUnitMs = 1000;  // one delay unit of the login throttle
  unsigned idleConnectionWaitMs = 30000;   // a finished plain web connection thread waits for work
  unsigned requestIdleMs = 180000;         // a web server waits out a silent client before or within a request
  int twoWayProgramTimeoutMs = 300000;     // a 2-way command program may run
  int receiveMMSProgramTimeoutMs = 300000; // the received-MMS program may run
  int adminCommandTimeoutSeconds = 60;     // an [AdminCommands] program may run
  int smtpOutGreetingSeconds = 300;        // mmsc's mail sender awaits the relay's, a route's or its own server's greeting
  int smtpOutReplySeconds = 120;           // mmsc's mail sender awaits each reply, and a mail exchanger's greeting
};

const WaitKnobs& Waits();
WaitKnobs& WaitKnobsForTests();

}  // namespace core
