/*
 * Fits the parts of a multimedia message to what the receiving device takes, and holds helpers for
 * the work files and composer program around that. ReadMMSCaps turns a device profile into limits
 * and accepted types, and AdaptPart sends a part to image, audio or other handling by its type.
 * Each handler starts from a copy of the incoming PartResult, so a part that needs no change comes
 * back as it was. Conversions write into the given folder, and the result names the file and type
 * to use from then on. The composer settings are shared state under one mutex.
 */
#include "mmsc/adapt/adapt_parts.h"

#include <cstdio>
#include <mutex>

#include "core/debug_log.h"
#include "core/message_id.h"
#include "core/mms_compose_run.h"
#include "core/mms_text_file.h"
#include "core/queue_paths.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "mmsc/adapt/device_profile.h"
#include "mmsc/adapt/media_tools.h"
#include "mmsc/core/mmsc_pdu_file.h"
#include "mmsc/core/mmsc_settings.h"
#include "platform/quillet/quillet.h"

namespace mmsc {
namespace {

constexpr int kComposerSeconds = 300;

std::mutex composerLock;
std::string composerOverride;
int composerSeconds = kComposerSeconds;

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && core::EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// Strips control characters as well as blanks. The cast matters where char is signed: without it,
// bytes from 0x80 up would be negative and be stripped too.
std::string Trim(std::string_view t) {
  while (!t.empty() && static_cast<unsigned char>(t.front()) <= ' ') t.remove_prefix(1);
  while (!t.empty() && static_cast<unsigned char>(t.back()) <= ' ') t.remove_suffix(1);
  return std::string(t);
}

}  // namespace

// Drops parameters, so "image/jpeg; name=x" becomes "image/jpeg" and can be compared with the
// accepted types.
std::string MediaType(std::string_view type) { return Trim(type.substr(0, type.find(';'))); }

// The dot is part of the result: "a.b.jpg" gives ".jpg", and a name without a dot gives an empty
// string.
std::string ExtensionOf(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

namespace {

// Replaces only the last extension: "photo.jpeg" with ".jpg" becomes "photo.jpg", and a plain
// "photo" gets it appended.
std::string WithExtension(const std::string& name, const char* extension) {
  size_t dot = name.rfind('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + extension;
}


struct Target {
  const char* type;
  const char* extension;
};
constexpr Target kJPEG{"image/jpeg", ".jpg"}, kGIF{"image/gif", ".gif"}, kPNG{"image/png", ".png"},
    kWBMP{"image/vnd.wap.wbmp", ".wbmp"};

// Converts folder/name into the target, under a name of its own first so
// that a conversion into the same name never reads what it writes.
bool ConvertInto(const std::string& folder, const std::string& name, const std::string& newName, bool colour,
                 ProfileSize size, const MMSCTools& tools) {
  std::string out = folder + ".~" + newName;
  core::ConvertImage(folder + name, out, colour, size.width, size.height, tools.media);
  // Success is judged by whether the output file exists. Until then the source is untouched, so a
  // failed conversion leaves the part usable.
  if (!osf::FileExists(out)) return false;
  osf::RemoveFile(folder + newName);
  return std::rename(out.c_str(), (folder + newName).c_str()) == 0;
}

// Works in two steps: first shrink an image that exceeds the screen, then convert one whose type
// is not accepted or whose colours the device cannot show. A failed first step that does not drop
// the part falls through to the second.
PartResult AdaptImage(const std::string& folder, const PartResult& in, const Caps& caps, const MMSCTools& tools,
                      bool mayDrop, const char* tag) {
  PartResult r = in;
  const std::string own = MediaType(in.type);
  const bool ownOk = caps.Takes(own);
  // Marks a drop only when the part's own type is not accepted and dropping is allowed; otherwise
  // the call has no effect and the image stays in the message. The number records which branch
  // gave up: 1 and 2 while shrinking, 3 and 4 while converting.
  auto drop = [&](int line) {
    if (!ownOk && mayDrop) {
      r.outcome = Outcome::kDropped;
      r.line = line;
    }
  };
  // A zero width or height means the profile gave no usable resolution, so the size is not
  // examined.
  if (caps.max.width && caps.max.height) {
    core::ImageSize size = core::GetImageAttributes(folder + in.name, tools.media);
    core::WriteDebugLogF(tag, "%s Image attributes %u x %u", in.name.c_str(), size.width, size.height);
    if (size.width > caps.max.width || size.height > caps.max.height) {
      // An accepted GIF stays a GIF; other images take the first accepted type in the order below.
      // A PNG of 1280x960 for a 640x480 screen that takes both JPEG and PNG therefore becomes a
      // JPEG. WBMP is considered only for a device without colour when the part may not be
      // dropped.
      const Target* t = nullptr;
      if (core::EqualNoCase(own, "image/gif") && caps.Takes(kGIF.type))
        t = &kGIF;
      else if (!caps.colour && !mayDrop && caps.Takes(kWBMP.type)) t = &kWBMP;
      else if (caps.Takes(kJPEG.type)) t = &kJPEG;
      else if (caps.Takes(kGIF.type)) t = &kGIF;
      else if (caps.Takes(kPNG.type)) t = &kPNG;
      // Without a target, a type the device accepts, though it is none of the four, is still
      // resized under its own name and type.
      if (t || ownOk) {
        std::string newName = t ? WithExtension(in.name, t->extension) : in.name;
        if (ConvertInto(folder, in.name, newName, caps.colour, caps.max, tools)) {
          core::WriteDebugLogF(tag, "Image %s too large (%ux%u), resized to fit in %ux%u", in.name.c_str(), size.width,
                               size.height, caps.max.width, caps.max.height);
          // A converted part gets the bare target type, without the parameters of the old one.
          r = {Outcome::kChanged, newName, t ? t->type : in.type, 0};
          return r;
        }
        drop(1);
      } else {
        drop(2);
      }
      if (r.outcome == Outcome::kDropped) return r;
    }
  }
  // Colour counts here as well: for a device without it, even an accepted type goes through a
  // conversion.
  if (caps.colour && ownOk) return r;
  // Unlike above, a GIF gets no preference here and becomes a JPEG if the device takes that.
  const Target* t = nullptr;
  if (!caps.colour && !mayDrop && caps.Takes(kWBMP.type)) t = &kWBMP;
  else if (caps.Takes(kJPEG.type)) t = &kJPEG;
  else if (caps.Takes(kGIF.type)) t = &kGIF;
  else if (caps.Takes(kPNG.type)) t = &kPNG;
  if (!t) {
    drop(4);
    return r;
  }
  std::string newName = WithExtension(in.name, t->extension);
  // An empty size is passed because this step changes only type and colour, not dimensions.
  if (ConvertInto(folder, in.name, newName, caps.colour, ProfileSize{}, tools)) {
    core::WriteDebugLogF(tag, "Image %s content type %s not supported, converted to %s", in.name.c_str(), own.c_str(),
                         t->type);
    r = {Outcome::kChanged, newName, t->type, 0};
  } else {
    drop(3);
  }
  return r;
}

// One row per source type: the other name for the same format, two names for the format to convert
// into, and the number recorded when converting to either of them fails.
struct AudioRule {
  const char* from;
  const char* relabel;
  const char* targetA;
  const char* targetB;
  int lineA, lineB;
  bool toAMR;
};
constexpr AudioRule kAudioRules[] = {
    {"audio/wav", "audio/x-wav", "audio/amr", "audio/x-amr", 5, 6, true},
    {"audio/x-wav", "audio/wav", "audio/amr", "audio/x-amr", 7, 8, true},
    {"audio/amr", "audio/x-amr", "audio/wav", "audio/x-wav", 9, 10, false},
    {"audio/x-amr", "audio/amr", "audio/wav", "audio/x-wav", 11, 12, false},
};

PartResult AdaptAudio(const std::string& folder, const PartResult& in, const Caps& caps, bool mayDrop,
                      const char* tag) {
  PartResult r = in;
  const std::string own = MediaType(in.type);
  // An accepted type returns before the table is searched, so the rows apply only to types the
  // device does not list.
  if (caps.Takes(own)) return r;
  for (const AudioRule& rule : kAudioRules) {
    if (!core::EqualNoCase(own, rule.from)) continue;
    // Tried before any conversion, as it costs nothing: the file stays the same and only its type
    // changes, for example from audio/wav to audio/x-wav.
    if (caps.Takes(rule.relabel)) {
      r = {Outcome::kChanged, in.name, rule.relabel, 0};
      return r;
    }
    const char* target = caps.Takes(rule.targetA) ? rule.targetA : caps.Takes(rule.targetB) ? rule.targetB : nullptr;
    if (!target) return r;
    std::string newName = WithExtension(in.name, rule.toAMR ? ".amr" : ".wav");
    bool ok = rule.toAMR ? ConvertWAVtoAMR(folder + in.name, folder + newName)
                         : ConvertAMRtoWAV(folder + in.name, folder + newName);
    // Both the converter's answer and the file itself must confirm success before the result
    // points to the new name.
    if (ok && osf::FileExists(folder + newName)) {
      core::WriteDebugLogF(tag, "Audio file %s content type %s not supported, converted to %s", in.name.c_str(),
                           own.c_str(), target);
      r = {Outcome::kChanged, newName, target, 0};
    } else if (mayDrop) {
      r.outcome = Outcome::kDropped;
      // For audio/wav, a failed conversion records 5 if audio/amr was the target and 6 if it was
      // audio/x-amr.
      r.line = target == rule.targetA ? rule.lineA : rule.lineB;
    }
    return r;
  }
  // Reached only by audio types that have no row in the table.
  if (mayDrop) {
    r.outcome = Outcome::kDropped;
    r.line = 13;
  }
  return r;
}

PartResult AdaptOther(const PartResult& in, const Caps& caps, bool mayDrop, const char* tag) {
  PartResult r = in;
  const std::string own = MediaType(in.type);
  // The presentation is what shows the other parts: it always goes along.
  if (caps.Takes(own) || core::EqualNoCase(own, "application/smil")) return r;
  const char* relabel = nullptr;
  // 16 stands for any type without a calendar counterpart; the two calendar types replace it with
  // their own number.
  int line = 16;
  if (core::EqualNoCase(own, "text/x-vCalendar")) {
    relabel = "text/calendar";
    line = 14;
  } else if (core::EqualNoCase(own, "text/calendar")) {
    relabel = "text/x-vCalendar";
    line = 15;
  }
  // Only the type changes; the calendar file keeps its name and content.
  if (relabel && caps.Takes(relabel)) {
    core::WriteDebugLogF(tag, "Calendar file %s content type %s not supported, converted to %s", in.name.c_str(),
                         own.c_str(), relabel);
    r = {Outcome::kChanged, in.name, relabel, 0};
  } else if (mayDrop) {
    r.outcome = Outcome::kDropped;
    r.line = line;
  }
  return r;
}

}  // namespace

PartResult AdaptPart(const std::string& folder, const PartResult& in, const Caps& caps, const MMSCTools& tools,
                     bool mayDrop, const char* tag) {
  if (StartsNoCase(in.type, "image/")) return AdaptImage(folder, in, caps, tools, mayDrop, tag);
  if (StartsNoCase(in.type, "audio/")) return AdaptAudio(folder, in, caps, mayDrop, tag);
  return AdaptOther(in, caps, mayDrop, tag);
}

// The program and its time limit are read under one lock, so a caller never gets one from before a
// change and the other from after it.
std::string ComposerProgram(int& seconds) {
  std::lock_guard<std::mutex> lock(composerLock);
  seconds = composerSeconds;
  if (!composerOverride.empty()) return composerOverride;
  char dir[MAX_PATH];
  GetRealProgramDirectory(dir);
  return osf::WithSlash(dir) + "jaspel";
}

// The result ends in a slash, so callers can append a file name directly.
std::string WorkFolder() {
  std::string folder = core::GetMMSCDataDirectory() + "TEMP/";
  if (!osf::IsDirectory(folder)) osf::MakeDirs(folder);
  return folder;
}

// Gives eight hex digits, such as 00001A2B, that are free both as a .HDR file and as a folder.
// Nothing is created here, and after 100 taken names the result is empty, which the caller must
// test for.
std::string NewWorkName(const std::string& folder) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X", core::GetSecureRandomID());
    if (!osf::FileExists(folder + name + ".HDR") && !osf::IsDirectory(folder + name)) return name;
  }
  return {};
}

// Opens path and takes its name away: the copy lives while it is open.
bool TakeOver(const std::string& path, osf::File& file, const char* tag, const char* what) {
  osf::File copy;
  if (osf::OpenFile(path, osf::kReadWrite, osf::kShareReadWrite, osf::kOpenExisting, false, copy) != 0) return false;
  // The name may go only after the open has succeeded, as from then on the handle is the only way
  // to the data.
  osf::RemoveFile(path);
  // Measured before the move below replaces the old file. If the open fails, the caller's file is
  // left as it was.
  int64_t before = file.Size();
  core::WriteDebugLogF(tag, "%s file size before conversion:  %lld bytes, after conversion:  %lld bytes", what,
                       static_cast<long long>(before), static_cast<long long>(copy.Size()));
  copy.Seek(0);
  file = std::move(copy);
  return true;
}

Caps ReadMMSCaps(std::string_view profile, const char* tag) {
  Caps caps;
  auto settings = CurrentMMSCSettings();
  caps.max = GetUAProfImageResolution(profile, settings && settings->ConvertScaleToScreen);
  if (caps.max.width && caps.max.height)
    core::WriteDebugLogF(tag, "MMS Image Resolution = %u x %u", caps.max.width, caps.max.height);
  caps.maxSize = ReadProfileNumber(profile, "MmsMaxMessageSize");
  if (caps.maxSize) core::WriteDebugLogF(tag, "MMS Max Message Size = %u", caps.maxSize);
  caps.colour = ReadProfileColorCapable(profile);
  // Both profile entries are read into the same list, so a type named in either one is accepted.
  ReadProfileAcceptList(profile, "MmsCcppAccept", caps.accept, kMaxAcceptTypes, tag);
  ReadProfileAcceptList(profile, "DownloadableSoftwareSupport", caps.accept, kMaxAcceptTypes, tag);
  return caps;
}

bool IsContentTypeAccepted(std::string_view type, const std::vector<std::string>& accept) {
  if (accept.empty() || core::EqualNoCase(MediaType(type), "text/plain")) return true;
  const std::string media = MediaType(type);
  for (const std::string& a : accept) {
    if (core::EqualNoCase(a, media) || (!a.empty() && a.front() == '*')) return true;
    size_t star = a.find('*');
    if (star != std::string::npos && StartsNoCase(media, std::string_view(a).substr(0, star))) return true;
  }
  return false;
}

void SetMessageComposerForTests(const std::string& program, int seconds) {
  std::lock_guard<std::mutex> lock(composerLock);
  composerOverride = program;
  // Zero or a negative number restores the default time, and an empty program restores the normal
  // path, so each can be changed without the other.
  composerSeconds = seconds > 0 ? seconds : kComposerSeconds;
}

}  // namespace mmsc

