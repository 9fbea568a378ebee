// mirtak, the ring-tone converter, as the gateway runs it: RTTTL to MIDI
// read by python3-mido, to iMelody read by a strict parser and to the
// Nokia ringing tone read by a Smart Messaging reader written here from
// the published format, all giving the same notes; MIDI input with a
// chord and running status; malformed input failing with an empty output.
#include <gtest/gtest.h>

#include "../core_wap/wap_helpers.h"

namespace {

class MirtakTest : public WapHomeTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(WapHomeTest::SetUp());
    if (Shell("/usr/bin/python3 -c 'import mido' 2>/dev/null").status != 0)
      GTEST_SKIP() << "python3-mido is not installed";
    WriteText(home_ + "readers.py", kReaders);
  }
  ShellResult Mirtak(const std::string& in, const std::string& out) {
    return Shell(std::string(VANTREL_BIN_DIR) + "/mirtak snotrag " + home_ + in + " " + home_ + out + " 2>&1");
  }
  // "pitch:ticks" of every note (rests as r:ticks) read back by a reader.
  std::string Notes(const char* reader, const std::string& file) {
    ShellResult r = Shell("/usr/bin/python3 " + home_ + "readers.py " + reader + " " + home_ + file + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  }
  static const char* const kReaders;
};

// Ticks are counted at 96 per quarter note in every reader.
const char* const MirtakTest::kReaders = R"PY(
import re, sys

def midi(path):
    import mido
    m = mido.MidiFile(path)
    assert m.type == 0, m.type
    scale = 96 / m.ticks_per_beat
    out, t, start, on = [], 0, 0, None
    for msg in m.tracks[0]:
        t += msg.time
        if msg.type == 'note_on' and msg.velocity > 0:
            if t > start:
                out.append('r:%d' % round((t - start) * scale))
            on, start = msg.note, t
        elif msg.type in ('note_off', 'note_on') and msg.note == on:
            out.append('%d:%d' % (on, round((t - start) * scale)))
            on, start = None, t
        elif msg.type == 'set_tempo':
            print('bpm', round(mido.tempo2bpm(msg.tempo)))
    return out

BASE = [384, 192, 96, 48, 24, 12]
def spec(ticks, s):
    return [ticks, ticks * 3 // 2, ticks * 7 // 4, ticks * 2 // 3][s]

def imelody(path):
    text = open(path, 'rb').read().decode('ascii')
    lines = text.split('\r\n')
    assert lines[0] == 'BEGIN:IMELODY' and lines[-2] == 'END:IMELODY' and lines[-1] == '', lines
    fields = dict(l.split(':', 1) for l in lines[1:-2])
    assert set(fields) == {'VERSION', 'FORMAT', 'NAME', 'BEAT', 'MELODY'}, fields
    print('bpm', fields['BEAT'])
    token = re.compile(r'(\*[0-8])?(r|[&#]?[a-g])([0-5])([.:;]?)')
    out, octave, pos, melody = [], 4, 0, fields['MELODY']
    while pos < len(melody):
        m = token.match(melody, pos)
        assert m, melody[pos:]
        pos = m.end()
        if m.group(1):
            octave = int(m.group(1)[1])
        ticks = spec(BASE[int(m.group(3))], ' .:;'.index(m.group(4) or ' '))
        n = m.group(2)
        if n == 'r':
            out.append('r:%d' % ticks)
        else:
            acc = {'#': 1, '&': -1}.get(n[0], 0)
            out.append('%d:%d' % (12 * (octave + 2) + 'c d ef g a b'.index(n[-1]) + acc, ticks))
    return out

TEMPOS = [25, 28, 31, 35, 40, 45, 50, 56, 63, 70, 80, 90, 100, 112, 125, 140, 160, 180,
          200, 225, 250, 285, 320, 355, 400, 450, 500, 565, 635, 715, 800, 900]
def nokia(path):
    data = bytes.fromhex(open(path).read())
    bits = ''.join('{:08b}'.format(b) for b in data)
    pos = 0
    def take(n):
        nonlocal pos
        v = int(bits[pos:pos + n], 2)
        pos += n
        return v
    assert take(8) == 2 and take(7) == 0x25 and take(1) == 0 and take(7) == 0x1D
    assert take(3) == 1                      # basic song
    title = bytes(take(8) for _ in range(take(4))).decode('ascii')
    patterns = take(8)
    out, scale = [], None
    for _ in range(patterns):
        assert take(3) == 0
        take(2); take(4)
        for _ in range(take(8)):
            kind = take(3)
            if kind == 1:                    # note
                note, dur, s = take(4), take(3), take(2)
                ticks = spec(BASE[dur], s)
                out.append('r:%d' % ticks if note == 0 else '%d:%d' % (60 + 12 * scale + note - 1, ticks))
            elif kind == 2:                  # scale
                scale = take(2)
            elif kind == 4:                  # tempo
                print('bpm', TEMPOS[take(5)])
            elif kind == 3:                  # style
                take(2)
            elif kind == 5:                  # volume
                take(4)
            else:
                raise ValueError(kind)
    while pos % 8:
        assert take(1) == 0
    assert take(8) == 0 and pos == len(bits)
    print('title', title)
    return out

reader = {'midi': midi, 'imelody': imelody, 'nokia': nokia}[sys.argv[1]]
print(' '.join(reader(sys.argv[2])))
)PY";

// c5 quarter, e5 eighth, dotted g5 quarter, a quarter rest, c6 half,
// a#5 sixteenth, b6 thirty-second.
const char* const kTune = "Tune:d=4,o=5,b=125:c,8e,g.,p,2c6,16a#5,32b6";
const char* const kNotes = "60:96 64:48 67:144 r:96 72:192 70:24 83:12\n";

}  // namespace

TEST_F(MirtakTest, RTTTLToEveryFormatGivesTheSameNotes) {
  WriteText(home_ + "tune.rtl", kTune);
  ASSERT_EQ(Mirtak("tune.rtl", "tune.mid").status, 0);
  ASSERT_EQ(Mirtak("tune.rtl", "tune.imy").status, 0);
  ASSERT_EQ(Mirtak("tune.rtl", "tune.nok").status, 0);
  EXPECT_EQ(Notes("midi", "tune.mid"), std::string("bpm 125\n") + kNotes);
  EXPECT_EQ(Notes("imelody", "tune.imy"), std::string("bpm 125\n") + kNotes);
  EXPECT_EQ(Notes("nokia", "tune.nok"), std::string("bpm 125\ntitle Tune\n") + kNotes);
  std::string nok = ReadText(home_ + "tune.nok");
  EXPECT_EQ(nok.find_first_not_of("0123456789ABCDEF"), std::string::npos) << nok;

  // And on through the other readers: iMelody and MIDI back to MIDI.
  ASSERT_EQ(Mirtak("tune.imy", "again.mid").status, 0);
  EXPECT_EQ(Notes("midi", "again.mid"), std::string("bpm 125\n") + kNotes);
  ASSERT_EQ(Mirtak("tune.mid", "again.imy").status, 0);
  EXPECT_EQ(Notes("imelody", "again.imy"), std::string("bpm 125\n") + kNotes);
  ASSERT_EQ(Mirtak("tune.imy", "again.nok").status, 0);
  EXPECT_EQ(ReadText(home_ + "again.nok"), nok);
}

TEST_F(MirtakTest, MIDIChordsRunningStatusAndTracks) {
  // Format 1: a tempo track without notes, then a track with a C major
  // chord (running status, note-off as note-on with velocity 0), a gap,
  // and a last note. The line takes the chord's highest note.
  auto bytes = [](const std::string& hex) {
    Octets o = Hex(hex);
    return std::string(o.begin(), o.end());
  };
  std::string track0 = bytes("00 FF 51 03 07 A1 20 00 FF 2F 00");  // 500000 us: 120 bpm
  std::string track1 = bytes(
      "00 90 3C 64 00 40 64 00 43 64"  // c e g together, running status
      "60 3C 00 00 40 00 00 43 00"     // all off after a quarter (96 of 96)
      "30 90 45 64 30 80 45 40"        // an eighth rest, a4 for an eighth
      "00 FF 2F 00");
  auto chunk = [](const char* type, const std::string& body) {
    std::string c = type;
    for (int i = 3; i >= 0; --i) c += static_cast<char>((body.size() >> (8 * i)) & 0xFF);
    return c + body;
  };
  std::string file = chunk("MThd", bytes("00 01 00 02 00 60")) + chunk("MTrk", track0) +
                     chunk("MTrk", track1);
  WriteText(home_ + "chord.mid", file);
  ASSERT_EQ(Mirtak("chord.mid", "chord.imy").status, 0);
  EXPECT_EQ(Notes("imelody", "chord.imy"), "bpm 120\n67:96 r:48 69:48\n");
}

TEST_F(MirtakTest, MalformedInputFailsWithAnEmptyOutput) {
  struct {
    const char* name;
    std::string content;
    const char* out;
  } cases[] = {
      {"bad.rtl", "no colons at all", "x.mid"},
      {"bad2.rtl", "T:d=4,o=5,b=120:4c,9q", "x.imy"},
      {"bad3.rtl", "T:d=3:c", "x.nok"},
      {"bad.imy", "BEGIN:IMELODY\r\nMELODY:c9\r\nEND:IMELODY\r\n", "x.mid"},
      {"bad2.imy", "BEGIN:IMELODY\r\nNAME:x\r\nEND:IMELODY\r\n", "x.mid"},
      {"bad3.imy", "BEGIN:IMELODY\r\nMELODY:(c2(d2@2)@2)\r\nEND:IMELODY\r\n", "x.mid"},
      {"bad.mid", "MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60MTrk\x00\x00\x00\x10\x00\x90", "x.imy"},
      {"bad2.mid", std::string("MThd\x00\x00\x00\x06\x00\x00\x00\x01\xE7\x28", 14), "x.imy"},
      {"empty.mid", std::string("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60MTrk\x00\x00\x00\x04\x00\xFF\x2F\x00", 26),
       "x.imy"},
      {"tune.wav", "RIFF", "x.mid"},
  };
  for (const auto& c : cases) {
    WriteText(home_ + c.name, c.content);
    WriteText(home_ + c.out, "old");
    ShellResult r = Mirtak(c.name, c.out);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.output.find("mirtak: "), std::string::npos) << c.name;
    EXPECT_EQ(ReadText(home_ + c.out), "") << c.name;
  }
  EXPECT_EQ(Mirtak("missing.rtl", "x.mid").status, 1);
  EXPECT_EQ(Shell(std::string(VANTREL_BIN_DIR) + "/mirtak convert a b 2>/dev/null").status, 2);
}
