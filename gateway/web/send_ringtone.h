// send_ringtone: the ring-tone kind of the send API (RingToneDataText,
// RingToneDataFile, RingToneDataURL): the tune is recognised (RTTTL,
// iMelody, MIDI), converted once by the ring-tone converter and sent as
// MIDI in an MMS, as EMS iMelody (user defined sound, IE 0C), as a Nokia
// ringing tone to port 1581 or as "//SCKL" texts.
//
// Contract:
//  - The builders below are pure: they read only their arguments, never
//    read past a text's end and end on any input. A message that needs
//    more segments than limits.maxSegments, or an EMS header and footer of
//    121 characters or more, gives the error "Ringtone is too large for
//    selected output format" and no segments.
//  - SubmitRingTone (send_content.h) ends with the submit reply, the MMS
//    hand-over or one of the pages "Invalid Ring Tone Data" (nothing
//    loaded, or a form not recognised for an SMS output), "Ringtone
//    conversion failed" (the converter failed, timed out or gave nothing).
#pragma once
#include <string>
#include <string_view>

#include "gateway/web/send_content.h"

namespace gw {

using namespace core;

enum RingToneFormat { kToneUnknown = 0, kToneRTTTL = 1, kToneIMelody = 2, kToneMIDI = 3, kToneNokia = 4 };
enum RingToneOutput { kOutMIDI = 3, kOutNokia = 4, kOutEMS = 5, kOutEMSShort = 6, kOutNokiaSCKL = 7 };

struct RingToneRecognition {
  RingToneFormat format = kToneUnknown;
  std::string name;         // the tune's name when the text carries one
  bool nameReplaces = false;  // RTTTL: its name wins over a file's
};
RingToneRecognition RecogniseRingTone(std::string_view data);
RingToneOutput RingToneOutputOf(std::string_view value);

// The five working texts of the EMS output of an iMelody text.
struct IMelodyParts {
  std::string firstHeader, melody, firstFooter, nextHeader, nextFooter;
};
IMelodyParts CutIMelody(std::string_view text, bool shortForm);

// Segments of the EMS output: UDH only (Data empty).
ContentPlan BuildEMSMelodySegments(const IMelodyParts& parts, const ContentLimits& limits);
// Segments of the Nokia binary output (hexadecimal ringing tone; an odd
// last digit is dropped).
ContentPlan BuildNokiaRingToneSegments(const std::string& hex, const ContentLimits& limits);
// The "//SCKL" texts (Data is the text, no UDH).
ContentPlan BuildSCKLSegments(const std::string& hex, const ContentLimits& limits);

// The MIDI attachment's name: name sanitised, its extension made ".midi"
// unless it begins ".mi"; empty: "ringtone-NNN.midi".
std::string MIDIAttachmentName(const std::string& name);

}  // namespace gw
