/*
 * Converts ring tones between formats: RTTTL, iMelody and MIDI files are read into a Melody, and a
 * Melody is written as MIDI, iMelody or Nokia hex. The form in between is a list of tones with a
 * pitch in semitones, where a negative pitch is a rest, and a length in ticks. Each reader returns
 * through Fail at the first error it detects and sets ok only at its end, once tones were found.
 * Tones reach the melody through Append, which caps their number. The writers report no errors;
 * they shift pitches by octaves into the range of their format, and the two with symbolic lengths
 * take the nearest one. Calls share nothing but constant tables.
 */
#include "tools/ring_tones.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace rt {
namespace {

// Note durations of the formats: whole to 1/32 (iMelody 0-5, Nokia 0-5,
// RTTTL 1-32), each plain, dotted, double dotted or two-thirds.
constexpr unsigned kBaseTicks[6] = {384, 192, 96, 48, 24, 12};
// Every result is a whole number, even for the shortest base: 12 gives 18 dotted, 21 double dotted
// and 8 for two-thirds. A change of the base ticks has to keep them divisible by 2, 3 and 4.
constexpr unsigned SpecTicks(unsigned base, unsigned spec) {
  return spec == 0 ? base : spec == 1 ? base * 3 / 2 : spec == 2 ? base * 7 / 4 : base * 2 / 3;
}

struct Duration {
  unsigned base;  // 0 whole .. 5 thirty-second
  unsigned spec;  // 0 none, 1 dotted, 2 double dotted, 3 two-thirds
};

// Tries all 24 pairs of base and spec. Lengths outside the table end at its edges, 672 ticks
// (double dotted whole) and 8 ticks (two-thirds of 1/32); a longer tone is shortened, not split.
Duration NearestDuration(unsigned ticks) {
  Duration best{2, 0};
  unsigned bestDiff = ~0u;
  for (unsigned b = 0; b < 6; ++b) {
    for (unsigned s = 0; s < 4; ++s) {
      unsigned t = SpecTicks(kBaseTicks[b], s);
      unsigned diff = t > ticks ? t - ticks : ticks - t;
      // The strict comparison lets the first candidate win a tie: 90 ticks is 6 away from both 96
      // and 84, and the plain quarter is kept because it is tried before the double dotted eighth.
      if (diff < bestDiff) {
        bestDiff = diff;
        best = {b, s};
      }
    }
  }
  return best;
}

// C C# D D# E F F# G G# A A# B from the letter.
int Semitone(char letter) {
  // The cast matters because tolower is undefined for negative char values. Both cases are
  // accepted here, so a caller that gives upper case another meaning must check it itself.
  switch (std::tolower(static_cast<unsigned char>(letter))) {
    case 'c': return 0;
    case 'd': return 2;
    case 'e': return 4;
    case 'f': return 5;
    case 'g': return 7;
    case 'a': return 9;
    case 'b': return 11;
    default: return -1;
  }
}

// Moves by whole octaves, so the note keeps its name: 130 becomes 118 for the range 0 to 127. The
// range must span at least 12 semitones, or the second loop could drop below low again.
int IntoRange(int pitch, int low, int high) {
  while (pitch < low) pitch += 12;
  while (pitch > high) pitch -= 12;
  return pitch;
}

ReadResult Fail(std::string error) {
  ReadResult r;
  r.error = std::move(error);
  return r;
}

// Strips control characters as well as spaces, so a line end after the last RTTTL note does no
// harm. The result is a view into the caller's text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

// Accepts decimal digits only, without a sign. On failure out keeps its old value, so defaults set
// before the call survive.
bool ParseUnsigned(std::string_view s, unsigned& out, unsigned max) {
  // Six digits give at most 999999, so v cannot overflow before it is compared with max.
  if (s.empty() || s.size() > 6) return false;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > max) return false;
  out = v;
  return true;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Tones of zero length and tones beyond the limit are dropped without an error, so an overlong
// input yields its beginning.
void Append(Melody& m, int pitch, unsigned ticks) {
  if (ticks == 0 || m.tones.size() >= kMaxRingToneNotes) return;
  m.tones.push_back({pitch, ticks});
}

// ---- MIDI bytes

struct ByteReader {
  const unsigned char* p;
  const unsigned char* end;
  // Once false it stays false. Reads past the end return 0 and do not advance, so callers can make
  // several reads and check ok once afterwards.
  bool ok = true;
  unsigned Byte() {
    if (p >= end) {
      ok = false;
      return 0;
    }
    return *p++;
  }
  // Big-endian, as MIDI stores its numbers; n may be at most 4 for the value to fit.
  unsigned Number(int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | Byte();
    return v;
  }
  // Seven bits per octet, highest group first, with the top bit set on all but the last: 81 48
  // gives 1 << 7 | 0x48 = 200.
  unsigned VarLength() {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      unsigned b = Byte();
      v = v << 7 | (b & 0x7F);
      if (!(b & 0x80)) return v;
    }
    ok = false;  // longer than four octets
    return 0;
  }
  void Skip(size_t n) {
    // Compares with the bytes left instead of computing p + n first, which could pass the end of
    // the buffer.
    if (static_cast<size_t>(end - p) < n) {
      ok = false;
      p = end;
    } else {
      p += n;
    }
  }
};

// The groups are collected lowest first and written in reverse, so the octet without the top bit
// comes last: 200 becomes 81 48. Five octets hold any 32-bit value.
void PutVarLength(std::string& out, unsigned v) {
  unsigned char b[5];
  int n = 0;
  b[n++] = v & 0x7F;
  while (v >>= 7) b[n++] = static_cast<unsigned char>(0x80 | (v & 0x7F));
  while (n > 0) out += static_cast<char>(b[--n]);
}

void PutNumber(std::string& out, unsigned v, int n) {
  for (int i = n - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct NoteEvent {
  // Absolute time in file ticks from the start of the track, not the delta stored in the file.
  unsigned long time;
  int pitch;
  bool on;
};

// The monophonic line of one track's note events: the highest sounding
// note, a new note at every note-on, rests where nothing sounds.
void LineFromEvents(const std::vector<NoteEvent>& events, unsigned long endTime, unsigned division, Melody& m) {
  // Counts how often each pitch is sounding, so a pitch struck twice needs two note-offs to end.
  // Pitches index this array and must be 0 to 127, which ReadMIDI ensures by masking.
  std::array<int, 128> active{};
  std::vector<std::pair<int, unsigned long>> segments;  // pitch, length in file ticks
  // Start of the stretch not yet written; current is what sounds from here on, with -1 for
  // silence.
  unsigned long t = 0;
  int current = -1;
  bool startsNote = false;
  // Closes the stretch from t to until. It extends the last segment when the pitch is the same and
  // no note-on began the stretch, as when a lower note ends under a held one; otherwise it starts
  // a new segment.
  auto flush = [&](unsigned long until) {
    if (until <= t) return;
    unsigned long length = until - t;
    if (!segments.empty() && segments.back().first == current && !startsNote)
      segments.back().second += length;
    else
      segments.push_back({current, length});
    t = until;
  };
  size_t i = 0;
  while (i < events.size()) {
    unsigned long at = events[i].time;
    // The stretch before this time must be closed with the old current and startsNote, before the
    // events change them.
    flush(at);
    bool anyOn = false;
    size_t j = i;
    // All events of one time are applied together, note-offs first, and the top note is chosen
    // only afterwards, so no segments of zero length arise. A note-off for a pitch that is not
    // sounding is ignored.
    for (; j < events.size() && events[j].time == at; ++j)
      if (!events[j].on && active[events[j].pitch] > 0) --active[events[j].pitch];
    for (size_t k = i; k < j; ++k) {
      if (events[k].on) {
        ++active[events[k].pitch];
        anyOn = true;
      }
    }
    i = j;
    current = -1;
    for (int p = 127; p >= 0; --p) {
      if (active[p] > 0) {
        current = p;
        break;
      }
    }
    // Any note-on counts, even one below the held top note: the top note is then cut in two and
    // struck again.
    startsNote = anyOn && current >= 0;
  }
  // A note still sounding at the end of the track lasts until endTime, and silence there becomes a
  // final rest.
  flush(std::max(endTime, t));
  for (const auto& s : segments) {
    // Rounds to the nearest tick by adding half the divisor. A sounding note is kept at 1 tick at
    // least, while a rest that rounds to 0 is dropped by Append.
    unsigned long ticks = (s.second * kTicksPerQuarter + division / 2) / division;
    if (ticks == 0 && s.first >= 0) ticks = 1;
    Append(m, s.first, static_cast<unsigned>(std::min<unsigned long>(ticks, 1u << 20)));
  }
}

}  // namespace

// Splits at the first two colons into name, defaults and notes, then cuts both lists at commas.
// Empty entries between notes are skipped, but an empty entry in front of another default is an
// error.
ReadResult ReadRTTTL(std::string_view text) {
  size_t first = text.find(':');
  if (first == std::string_view::npos) return Fail("RTTTL: no ':' after the name");
  size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos) return Fail("RTTTL: no ':' after the defaults");
  ReadResult r;
  r.melody.name = std::string(Trim(text.substr(0, first)));
  // Used for any value the defaults section leaves out: quarter notes, octave 6, 63 beats per
  // minute.
  unsigned d = 4, o = 6, b = 63;
  std::string_view defaults = text.substr(first + 1, second - first - 1);
  while (!Trim(defaults).empty()) {
    size_t comma = defaults.find(',');
    std::string_view item = Trim(defaults.substr(0, comma));
    defaults = comma == std::string_view::npos ? std::string_view() : defaults.substr(comma + 1);
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) return Fail("RTTTL: default without '='");
    std::string_view key = Trim(item.substr(0, eq));
    std::string_view value = Trim(item.substr(eq + 1));
    unsigned v = 0;
    // Only 1, 2, 4, 8, 16 and 32 divide 32. A known key with a bad value falls through the chain
    // to the error below.
    if (EqualNoCase(key, "d") && ParseUnsigned(value, v, 32) && v && (32 % v == 0)) {
      d = v;
    } else if (EqualNoCase(key, "o") && ParseUnsigned(value, v, 9)) {
      o = v;
    } else if (EqualNoCase(key, "b") && ParseUnsigned(value, v, 900) && v) {
      b = v;
    } else {
      return Fail("RTTTL: bad default '" + std::string(item) + "'");
    }
  }
  r.melody.bpm = b;
  std::string_view notes = text.substr(second + 1);
  while (!notes.empty()) {
    size_t comma = notes.find(',');
    std::string_view n = Trim(notes.substr(0, comma));
    notes = comma == std::string_view::npos ? std::string_view() : notes.substr(comma + 1);
    if (n.empty()) continue;
    size_t i = 0;
    unsigned duration = d;
    size_t digits = 0;
    while (i + digits < n.size() && std::isdigit(static_cast<unsigned char>(n[i + digits]))) ++digits;
    if (digits) {
      if (!ParseUnsigned(n.substr(0, digits), duration, 32) || duration == 0 || 32 % duration != 0)
        return Fail("RTTTL: bad duration in '" + std::string(n) + "'");
      i = digits;
    }
    if (i >= n.size()) return Fail("RTTTL: note without a letter");
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(n[i++])));
    // The letter h is taken as another name for b.
    int semitone = letter == 'h' ? 11 : Semitone(letter);
    if (letter != 'p' && semitone < 0) return Fail("RTTTL: bad note '" + std::string(n) + "'");
    bool sharp = false, dotted = false;
    unsigned octave = o;
    if (i < n.size() && n[i] == '#') sharp = true, ++i;
    // The dot may stand before or after the octave digit, so it is looked for in both places.
    if (i < n.size() && n[i] == '.') dotted = true, ++i;
    if (i < n.size() && std::isdigit(static_cast<unsigned char>(n[i]))) octave = static_cast<unsigned>(n[i++] - '0');
    if (i < n.size() && n[i] == '.') dotted = true, ++i;
    if (i != n.size()) return Fail("RTTTL: bad note '" + std::string(n) + "'");
    // 384 divides evenly by each permitted duration: 8 gives 48 ticks, or 72 when dotted.
    unsigned ticks = kBaseTicks[0] / duration;
    if (dotted) ticks = ticks * 3 / 2;
    // Octave 5 starts at pitch 60, so a5 is 12 * 5 + 9 = 69. The sharp is added to the number,
    // which lets b# run into the next octave.
    int pitch = letter == 'p' ? -1 : std::clamp(12 * static_cast<int>(octave) + semitone + (sharp ? 1 : 0), 0, 127);
    Append(r.melody, pitch, ticks);
  }
  if (r.melody.tones.empty()) return Fail("RTTTL: no notes");
  r.ok = true;
  return r;
}

// Works in two passes: the first goes through the lines and collects the fields, the second parses
// the melody text by character. Fields with other keys are ignored, and the BEGIN and MELODY lines
// are checked only after all lines were read.
ReadResult ReadIMelody(std::string_view text) {
  ReadResult r;
  std::string melody;
  bool begun = false, haveMelody = false;
  bool inMelody = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find_first_of("\r\n", pos);
    std::string_view line = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    pos = eol == std::string_view::npos ? text.size() : eol + 1;
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && inMelody) {
      melody += line;  // a folded line goes on
      continue;
    }
    inMelody = false;
    std::string_view l = Trim(line);
    if (l.empty()) continue;
    size_t colon = l.find(':');
    std::string_view key = l.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : l.substr(colon + 1);
    if (EqualNoCase(key, "BEGIN")) {
      begun = EqualNoCase(Trim(value), "IMELODY");
    } else if (EqualNoCase(key, "NAME")) {
      r.melody.name = std::string(Trim(value));
    } else if (EqualNoCase(key, "BEAT")) {
      unsigned bpm = 0;
      if (!ParseUnsigned(Trim(value), bpm, 900) || bpm == 0) return Fail("iMelody: bad BEAT");
      r.melody.bpm = bpm;
    } else if (EqualNoCase(key, "MELODY")) {
      melody = std::string(value);
      haveMelody = inMelody = true;
    }
  }
  if (!begun) return Fail("iMelody: no BEGIN:IMELODY line");
  if (!haveMelody) return Fail("iMelody: no MELODY line");

  static const char* const kSkipped[] = {"vibeon", "vibeoff", "ledon", "ledoff", "backon", "backoff"};
  // In force until the first octave mark; WriteIMelody starts from the same value and leaves the
  // mark out while it holds.
  int octave = 4;
  std::vector<Tone> block;  // the notes of an open repeat
  bool inRepeat = false;
  unsigned repeatCount = 1;
  // Sends a tone to the open repeat block or straight to the melody. Pitches are settled at this
  // point, so an octave mark inside a block does not shift its later passes.
  auto add = [&](int pitch, unsigned ticks) {
    if (inRepeat) {
      if (block.size() < kMaxRingToneNotes) block.push_back({pitch, ticks});
    } else {
      Append(r.melody, pitch, ticks);
    }
  };
  size_t i = 0;
  const std::string& s = melody;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    bool skipped = false;
    // The words must be tried before single characters: otherwise the b of backon would be read as
    // a note, and the V of a word such as VibeOn as a volume.
    for (const char* word : kSkipped) {
      size_t n = std::char_traits<char>::length(word);
      if (EqualNoCase(std::string_view(s).substr(i, n), word)) {
        i += n;
        skipped = true;
        break;
      }
    }
    if (skipped) continue;
    if (c == '(') {
      if (inRepeat) return Fail("iMelody: nested repeat");
      inRepeat = true;
      repeatCount = 1;
      block.clear();
      ++i;
    } else if (c == '@') {
      size_t j = ++i;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      // A count is valid only inside a repeat and up to 99; '@' without digits fails too, because
      // ParseUnsigned rejects empty text.
      if (!inRepeat || !ParseUnsigned(std::string_view(s).substr(i, j - i), repeatCount, 99))
        return Fail("iMelody: bad repeat count");
      if (repeatCount == 0) repeatCount = 1;  // "for ever" plays once here
      i = j;
    } else if (c == ')') {
      if (!inRepeat) return Fail("iMelody: ')' without '('");
      inRepeat = false;
      // The block is written out in full: (c2d2@3) adds six tones. Without '@' the count is still
      // 1 from the opening bracket.
      for (unsigned k = 0; k < repeatCount; ++k)
        for (const Tone& t : block) Append(r.melody, t.pitch, t.ticks);
      ++i;
    } else if (c == 'V') {
      // Volume is checked for its form and then dropped, since a tone holds only pitch and length.
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        ++i;
      } else {
        size_t j = i;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
        if (j == i) return Fail("iMelody: bad volume");
        i = j;
      }
    } else if (c == '*') {
      if (i + 1 >= s.size() || s[i + 1] < '0' || s[i + 1] > '8') return Fail("iMelody: bad octave");
      octave = s[i + 1] - '0';
      i += 2;
    } else {
      int accidental = 0;
      if (c == '&' || c == '#') {
        accidental = c == '#' ? 1 : -1;
        if (++i >= s.size()) return Fail("iMelody: accidental without a note");
        c = s[i];
      }
      int semitone = Semitone(c);
      bool rest = c == 'r';
      // Semitone also accepts capitals, so they are refused here; note letters must be lower case.
      if (!rest && (semitone < 0 || std::isupper(static_cast<unsigned char>(c))))
        return Fail(std::string("iMelody: bad note '") + c + "'");
      ++i;
      if (i >= s.size() || s[i] < '0' || s[i] > '5') return Fail("iMelody: note without a duration");
      unsigned base = static_cast<unsigned>(s[i++] - '0');
      unsigned spec = 0;
      if (i < s.size() && (s[i] == '.' || s[i] == ':' || s[i] == ';')) spec = s[i] == '.' ? 1 : s[i] == ':' ? 2 : 3, ++i;
      // Octave 4 starts at pitch 72, so &b is 12 * 6 + 11 - 1 = 82. The top of octave 8 exceeds
      // 127 and is clamped, not moved down an octave.
      int pitch = rest ? -1 : std::clamp(12 * (octave + 2) + semitone + accidental, 0, 127);
      add(pitch, SpecTicks(kBaseTicks[base], spec));
    }
  }
  if (inRepeat) return Fail("iMelody: repeat not closed");
  if (r.melody.tones.empty()) return Fail("iMelody: no notes");
  r.ok = true;
  return r;
}

// Takes the melody from the first track that has a note-on and stops there. Earlier tracks are
// still read for their name and tempo, which is how a separate tempo track takes effect.
ReadResult ReadMIDI(std::string_view bytes) {
  ByteReader in{reinterpret_cast<const unsigned char*>(bytes.data()),
                reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size()};
  if (bytes.size() < 14 || bytes.substr(0, 4) != "MThd") return Fail("MIDI: no MThd header");
  in.Skip(4);
  unsigned headerLength = in.Number(4);
  // Also keeps headerLength - 6 below from wrapping around; a longer header is allowed and its
  // extra bytes are skipped.
  if (headerLength < 6) return Fail("MIDI: short header");
  in.Number(2);  // format
  unsigned tracks = in.Number(2);
  unsigned division = in.Number(2);
  in.Skip(headerLength - 6);
  if (!in.ok) return Fail("MIDI: header cut short");
  // With the top bit set the field holds frames per second instead of ticks per quarter, which
  // LineFromEvents could not use.
  if (division & 0x8000) return Fail("MIDI: SMPTE time is not supported");
  if (division == 0) return Fail("MIDI: division 0");
  ReadResult r;
  // Lives outside the track loop so that a tempo from an earlier track is kept. The first nonzero
  // tempo wins; later changes are ignored.
  unsigned usPerQuarter = 0;
  for (unsigned track = 0; track < tracks && in.p < in.end; ++track) {
    if (in.end - in.p < 8) return Fail("MIDI: chunk header cut short");
    std::string_view type(reinterpret_cast<const char*>(in.p), 4);
    in.Skip(4);
    unsigned length = in.Number(4);
    if (static_cast<size_t>(in.end - in.p) < length) return Fail("MIDI: chunk longer than the file");
    // The track gets its own reader, limited to the chunk, and the outer reader moves on at once;
    // stopping early inside the track cannot upset the chunk positions.
    ByteReader t{in.p, in.p + length};
    in.Skip(length);
    if (type != "MTrk") {
      // The header counts tracks only, so the limit is raised for each foreign chunk; the check
      // below bounds how often.
      ++tracks;  // an unknown chunk is not a track
      if (tracks > 65535 + 1024) return Fail("MIDI: too many chunks");
      continue;
    }
    std::vector<NoteEvent> events;
    unsigned long time = 0;
    unsigned status = 0;
    while (t.ok && t.p < t.end) {
      time += t.VarLength();
      if (time > 0xFFFFFFFFul) return Fail("MIDI: track too long");
      unsigned b = t.Byte();
      if (b >= 0x80) {
        status = b;
      } else {
        if (status < 0x80 || status >= 0xF0) return Fail("MIDI: data byte without a status");
        --t.p;  // running status: b is the first data byte
      }
      if (status == 0xFF) {
        unsigned metaType = t.Byte();
        unsigned n = t.VarLength();
        // The name is copied straight from the buffer, so the length must be checked before t.p is
        // used.
        if (static_cast<size_t>(t.end - t.p) < n) return Fail("MIDI: meta event cut short");
        if (metaType == 0x51 && n == 3 && usPerQuarter == 0) usPerQuarter = t.Number(3);
        else if (metaType == 0x03 && r.melody.name.empty()) r.melody.name.assign(reinterpret_cast<const char*>(t.p), n), t.Skip(n);
        else t.Skip(n);
        // Meta and system exclusive events cancel running status; the next event must bring its
        // own status byte.
        status = 0;
        if (metaType == 0x2F) break;
      } else if (status == 0xF0 || status == 0xF7) {
        unsigned n = t.VarLength();
        t.Skip(n);
        status = 0;
      } else {
        unsigned kind = status & 0xF0;
        unsigned d1 = t.Byte() & 0x7F;
        // Program change (C0) and channel pressure (D0) have one data byte; reading a second would
        // shift all that follows.
        unsigned d2 = (kind == 0xC0 || kind == 0xD0) ? 0 : t.Byte() & 0x7F;
        // A note-on with velocity 0 is a note-off. The channel is not kept, so all channels of a
        // track merge into one line.
        if (kind == 0x90 && d2 > 0) events.push_back({time, static_cast<int>(d1), true});
        else if (kind == 0x80 || kind == 0x90) events.push_back({time, static_cast<int>(d1), false});
      }
    }
    if (!t.ok) return Fail("MIDI: track cut short");
    if (std::any_of(events.begin(), events.end(), [](const NoteEvent& e) { return e.on; })) {
      LineFromEvents(events, time, division, r.melody);
      break;
    }
  }
  if (r.melody.tones.empty() ||
      std::none_of(r.melody.tones.begin(), r.melody.tones.end(), [](const Tone& t) { return t.pitch >= 0; }))
    return Fail("MIDI: no notes");
  // Rounded to the nearest: 500000 microseconds give 60250000 / 500000 = 120. Without a tempo
  // event the bpm of the Melody stays as it was.
  if (usPerQuarter) r.melody.bpm = std::clamp<unsigned>((60000000u + usPerQuarter / 2) / usPerQuarter, 1, 900);
  r.ok = true;
  return r;
}

// Builds the track first, because its byte length has to stand in the chunk header before it.
std::string WriteMIDI(const Melody& m) {
  std::string track;
  if (!m.name.empty()) {
    // The length is passed because the text starts with a zero byte, the delta time, and would
    // otherwise end there.
    track += std::string("\x00\xFF\x03", 3);
    PutVarLength(track, static_cast<unsigned>(m.name.size()));
    track += m.name;
  }
  unsigned bpm = std::clamp(m.bpm, 1u, 900u);
  track += std::string("\x00\xFF\x51\x03", 4);
  PutNumber(track, 60000000u / bpm, 3);
  // Rests have no event of their own; they add up here and become the delay before the next
  // note-on.
  unsigned long delta = 0;
  for (const Tone& t : m.tones) {
    if (t.pitch < 0) {
      delta += t.ticks;
      continue;
    }
    int pitch = IntoRange(t.pitch, 0, 127);
    PutVarLength(track, static_cast<unsigned>(delta));
    track += static_cast<char>(0x90);
    track += static_cast<char>(pitch);
    track += static_cast<char>(100);
    PutVarLength(track, t.ticks);
    track += static_cast<char>(0x80);
    track += static_cast<char>(pitch);
    track += static_cast<char>(64);
    delta = 0;
  }
  // Rests at the end become the delay before the end-of-track event, so the total length is kept.
  PutVarLength(track, static_cast<unsigned>(delta));
  track += std::string("\xFF\x2F\x00", 3);
  std::string out = "MThd";
  PutNumber(out, 6, 4);
  PutNumber(out, 0, 2);  // format 0
  PutNumber(out, 1, 2);
  PutNumber(out, kTicksPerQuarter, 2);
  out += "MTrk";
  PutNumber(out, static_cast<unsigned>(track.size()), 4);
  return out + track;
}

std::string WriteIMelody(const Melody& m) {
  static const char* const kNames[12] = {"c", "#c", "d", "#d", "e", "f", "#f", "g", "#g", "a", "#a", "b"};
  static const char kSpecs[4] = {0, '.', ':', ';'};
  std::string notes;
  int octave = 4;
  for (const Tone& t : m.tones) {
    Duration d = NearestDuration(t.ticks);
    if (t.pitch < 0) {
      notes += "r";
    } else {
      // The range makes pitch / 12 - 2 run from 0 to 8. Pitch 81 gives octave 4 and name index 9,
      // so a quarter is written a2, which ReadIMelody turns back into 12 * 6 + 9 = 81.
      int pitch = IntoRange(t.pitch, 24, 24 + 9 * 12 - 1);  // *0 c to *8 b
      int o = pitch / 12 - 2;
      if (o != octave) {
        // The octave mark goes before the accidental, as in *5#c2, the order the reader expects.
        // Rests leave the current octave alone.
        notes += "*" + std::to_string(o);
        octave = o;
      }
      notes += kNames[pitch % 12];
    }
    notes += static_cast<char>('0' + d.base);
    if (d.spec) notes += kSpecs[d.spec];
  }
  std::string name;
  // Control characters are dropped so that a line break in the name cannot start a new field.
  for (char c : m.name)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) name += c;
  return "BEGIN:IMELODY\r\nVERSION:1.2\r\nFORMAT:CLASS1.0\r\nNAME:" + name +
         "\r\nBEAT:" + std::to_string(std::clamp(m.bpm, 25u, 900u)) + "\r\nMELODY:" + notes + "\r\nEND:IMELODY\r\n";
}

std::string WriteNokiaHex(const Melody& m) {
  static constexpr unsigned kTempos[32] = {25,  28,  31,  35,  40,  45,  50,  56,  63,  70,  80,
                                           90,  100, 112, 125, 140, 160, 180, 200, 225, 250, 285,
                                           320, 355, 400, 450, 500, 565, 635, 715, 800, 900};
  std::vector<bool> bits;
  // Appends the low n bits, highest first. Fields are not aligned to bytes, so bits are gathered
  // one by one and packed at the end.
  auto put = [&bits](unsigned value, int n) {
    for (int i = n - 1; i >= 0; --i) bits.push_back((value >> i) & 1);
  };
  put(0x02, 8);      // command length: two commands
  put(0x25, 7);      // ringing tone programming
  put(0, 1);
  put(0x1D, 7);      // sound; the song type follows at once (no filler)
  put(0x1, 3);       // basic song
  // The length field has four bits, hence at most 15 characters. Each byte outside printable ASCII
  // becomes one question mark.
  std::string title;
  for (char c : m.name)
    if (title.size() < 15) title += (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F) ? c : '?';
  put(static_cast<unsigned>(title.size()), 4);
  for (char c : title) put(static_cast<unsigned char>(c), 8);
  put(1, 8);  // one pattern

  // Instructions: the tempo, then each note with a scale change before it
  // when its octave differs; at most 255 in the one pattern.
  std::vector<std::pair<unsigned, int>> instructions;  // value, bit count
  unsigned tempo = 0;
  // Finds the nearest tempo in the table, the slower one on a tie: 95 takes 90, and 120 takes 125
  // at index 14, giving the instruction 0x80 | 14 = 0x8E.
  for (unsigned i = 0; i < 32; ++i)
    if (std::abs(static_cast<int>(kTempos[i]) - static_cast<int>(m.bpm)) <
        std::abs(static_cast<int>(kTempos[tempo]) - static_cast<int>(m.bpm)))
      tempo = i;
  instructions.push_back({0x4u << 5 | tempo, 8});
  // No real scale matches -1, so the first sounding note is always preceded by a scale
  // instruction.
  int scale = -1;
  // Starts at 1 for the tempo instruction, which counts towards the 255 that fit the eight-bit
  // field.
  size_t count = 1;
  for (const Tone& t : m.tones) {
    Duration d = NearestDuration(t.ticks);
    unsigned note = 0;
    bool scaleChange = false;
    int s = scale;
    if (t.pitch >= 0) {
      int pitch = IntoRange(t.pitch, 60, 107);  // scales 0-3: A = 440, 880, 1760, 3520 Hz
      s = (pitch - 60) / 12;
      note = static_cast<unsigned>((pitch - 60) % 12 + 1);
      scaleChange = s != scale;
    }
    // A scale change and its note must both fit, or neither is written; the melody ends at this
    // point.
    if (count + (scaleChange ? 2 : 1) > 255) break;
    if (scaleChange) {
      instructions.push_back({0x2u << 2 | static_cast<unsigned>(s), 5});
      scale = s;
      ++count;
    }
    // Three bits of type, four of note (0 is a rest, 1 to 12 are c to b), three of duration and
    // two of spec. Pitch 69 as a plain quarter is 512 + 10 * 32 + 2 * 4 = 840.
    instructions.push_back({0x1u << 9 | note << 5 | d.base << 2 | d.spec, 12});
    ++count;
  }
  put(0, 3);  // pattern header
  put(0, 2);  // pattern A
  put(0, 4);  // no loop
  put(static_cast<unsigned>(instructions.size()), 8);
  for (const auto& ins : instructions) put(ins.first, ins.second);
  while (bits.size() % 8) bits.push_back(false);
  // Follows the padding, so the end marker is a byte of its own and the bit count stays a multiple
  // of 8, which the packing loop relies on when it reads bits[i + k].
  put(0, 8);  // command end

  std::string hex;
  char h[3];
  for (size_t i = 0; i < bits.size(); i += 8) {
    unsigned byte = 0;
    for (size_t k = 0; k < 8; ++k) byte = byte << 1 | (bits[i + k] ? 1u : 0u);
    std::snprintf(h, sizeof h, "%02X", byte);
    hex += h;
  }
  return hex;
}

}  // namespace rt
