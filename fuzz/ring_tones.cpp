// Fuzz target: mirtak's three readers (RTTTL, iMelody, MIDI chunks with
// running status). The first octet picks the reader; the rest is the
// file. A melody that is read must be written in every format, and its
// MIDI form must read back to the same notes (runs of rests as one).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "tools/ring_tones.h"

namespace {

std::vector<rt::Tone> RestsJoined(const std::vector<rt::Tone>& tones) {
  std::vector<rt::Tone> out;
  for (const rt::Tone& t : tones) {
    if (t.pitch < 0 && !out.empty() && out.back().pitch < 0)
      out.back().ticks += t.ticks;
    else
      out.push_back(t);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);
  rt::ReadResult r = data[0] % 3 == 0 ? rt::ReadRTTTL(file) : data[0] % 3 == 1 ? rt::ReadIMelody(file) : rt::ReadMIDI(file);
  if (!r.ok) {
    FUZZ_CHECK(!r.error.empty());
    return 0;
  }
  FUZZ_CHECK(!r.melody.tones.empty() && r.melody.tones.size() <= rt::kMaxRingToneNotes);
  std::string imy = rt::WriteIMelody(r.melody);
  FUZZ_CHECK(rt::ReadIMelody(imy).ok);
  std::string nok = rt::WriteNokiaHex(r.melody);
  FUZZ_CHECK(!nok.empty() && nok.size() % 2 == 0);
  std::string mid = rt::WriteMIDI(r.melody);
  bool anyNote = false;
  for (const rt::Tone& t : r.melody.tones) anyNote = anyNote || t.pitch >= 0;
  rt::ReadResult back = rt::ReadMIDI(mid);
  FUZZ_CHECK(back.ok == anyNote);
  if (!anyNote) return 0;
  std::vector<rt::Tone> want = RestsJoined(r.melody.tones);
  std::vector<rt::Tone> got = back.melody.tones;
  // A leading run of rests comes back as one; the MIDI form keeps it.
  FUZZ_CHECK(got.size() == want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    FUZZ_CHECK(got[i].pitch == want[i].pitch);
    FUZZ_CHECK(got[i].ticks == want[i].ticks);
  }
  return 0;
}
