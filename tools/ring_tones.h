// ring_tones: the melodies of the ring-tone converter mirtak, read from
// RTTTL, iMelody and standard MIDI files and written as MIDI (format 0),
// iMelody and the Nokia Smart Messaging ringing tone (upper-case
// hexadecimal text).
//
// Contract:
//  - A Melody is one monophonic line: notes (MIDI note numbers, -1 for a
//    rest) with durations in ticks of 96 per quarter note, a tempo in beats
//    per minute and a name.
//  - Readers take the whole file and return the melody, or an error text
//    for input they cannot read (never a partial melody). They stop at
//    kMaxRingToneNotes notes and read nothing past the end of the input.
//  - MIDI input: the first track that has notes; of notes sounding
//    together, the highest; silence between notes as rests.
//  - Writers never fail on a melody a reader returned: pitches out of a
//    format's range are moved by octaves into it, durations rounded to the
//    nearest the format can say.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rt {

constexpr unsigned kTicksPerQuarter = 96;
constexpr size_t kMaxRingToneNotes = 4096;

struct Tone {
  int pitch;  // MIDI note number; -1: rest
  unsigned ticks;
};

struct Melody {
  std::string name;
  unsigned bpm = 120;
  std::vector<Tone> tones;
};

struct ReadResult {
  bool ok = false;
  std::string error;
  Melody melody;
};

ReadResult ReadRTTTL(std::string_view text);
ReadResult ReadIMelody(std::string_view text);
ReadResult ReadMIDI(std::string_view bytes);

std::string WriteMIDI(const Melody& m);
std::string WriteIMelody(const Melody& m);
std::string WriteNokiaHex(const Melody& m);

}  // namespace rt
