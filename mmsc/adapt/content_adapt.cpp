/*
 * Fits a message or a download to a device by taking it apart, adapting the pieces and swapping
 * the result into the caller's file handle. A message is parsed into a text form plus part files;
 * an Adaptation then carries the lines, the parts and the pending SMIL edits through AdaptParts,
 * ApplySizeLimit, UpdateSMILParts and Recompose. That order matters: the size check needs the
 * adapted files, and the SMIL edit needs their final names. The composer runs only when one of the
 * steps has set marked. A single download skips the text form and goes through AdaptPart as one
 * copied file.
 */
#include "mmsc/adapt/content_adapt.h"

#include <cctype>
#include <cstdio>

#include "core/debug_log.h"
#include "core/mms_compose_run.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "mmsc/adapt/adapt_parts.h"
#include "mmsc/core/mmsc_pdu_file.h"
#include "mmsc/core/mmsc_settings.h"

namespace mmsc {
namespace {

constexpr const char* kTag = "ConvertMMSFileForUAProf";
constexpr const char* kWAPTag = "ConvertWAPContentFileForUAProf";
constexpr std::string_view kLocation = "X-OrvoMMS-Content-Location:";
constexpr std::string_view kPartIdLine = "X-OrvoMMS-Content-ID:";
constexpr std::string_view kPartHeaderLine = "X-OrvoMMS-Content-Header:";
// Longest part name, extension included, that AdaptParts leaves alone; one of 17 characters is
// replaced.
constexpr size_t kMaxNameLength = 16;
constexpr uint64_t kPartOverhead = 32;

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && core::EqualNoCase(text.substr(0, prefix.size()), prefix);
}

size_t FindNoCase(std::string_view text, std::string_view what, size_t from) {
  for (size_t i = from; i + what.size() <= text.size(); ++i)
    if (core::EqualNoCase(text.substr(i, what.size()), what)) return i;
  return std::string_view::npos;
}

// The cast keeps bytes above 127 from reaching isalnum as negative values, which is undefined.
bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Removes the element that holds the attribute at `at`: from its '<'
// through its end tag (or its "/>"). False when it has no end tag.
bool RemoveElement(std::string& s, size_t at, size_t& resume) {
  // The attribute lies inside the opening tag, so the nearest '<' before it starts the element.
  size_t start = s.rfind('<', at);
  if (start == std::string::npos) return false;
  size_t nameEnd = start + 1;
  while (nameEnd < s.size() && !std::isspace(static_cast<unsigned char>(s[nameEnd])) && s[nameEnd] != '/' &&
         s[nameEnd] != '>')
    ++nameEnd;
  std::string name = s.substr(start + 1, nameEnd - start - 1);
  size_t close = s.find('>', at);
  if (name.empty() || close == std::string::npos) return false;
  size_t end;
  // A '/' right before the '>' means there is no end tag to look for, so the cut ends here.
  if (s[close - 1] == '/') {
    end = close + 1;
  } else {
    // Case is ignored, so IMG may be closed by img. Nothing is erased before the end is known, so
    // a false return leaves the text as it was.
    size_t tag = FindNoCase(s, "</" + name, close);
    if (tag == std::string::npos) return false;
    size_t tagEnd = s.find('>', tag);
    if (tagEnd == std::string::npos) return false;
    end = tagEnd + 1;
  }
  s.erase(start, end - start);
  // What followed the element has moved up to start, so the caller's scan must go on from there.
  resume = start;
  return true;
}

// One part of the message, tied to its line in the text form. AdaptParts updates result with the
// new name and type, while original keeps the name that the SMIL still refers to.
struct TextPart {
  size_t line = 0;       // index of its location line
  std::string folder;    // the path up to and with its last separator
  PartResult result;
  std::string original;  // file name before adaptation
  std::string params;    // what followed the media type (charset)
  // False when the name is empty or no such file exists; the part then keeps its line but is
  // neither adapted nor read as SMIL.
  bool present = false;
};

// Takes LF and CRLF ends alike. A line end at the very end adds no empty line, while blank lines
// in between are kept.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The line must begin with kLocation. A value of AB12CD34/pic.jpg;image/jpeg;charset=x gives
// folder AB12CD34/, original pic.jpg, type image/jpeg and params ;charset=x.
TextPart ReadPartLine(const std::string& line, size_t index) {
  TextPart p;
  p.line = index;
  std::string value(line.substr(kLocation.size()));
  size_t semi = value.find(';');
  std::string path = value.substr(0, semi);
  while (!path.empty() && path.front() == ' ') path.erase(0, 1);
  while (!path.empty() && static_cast<unsigned char>(path.back()) <= ' ') path.pop_back();
  std::string type = semi == std::string::npos ? std::string() : value.substr(semi + 1);
  size_t sep = path.find_last_of("/\\");
  p.folder = sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
  p.original = sep == std::string::npos ? path : path.substr(sep + 1);
  p.result.name = p.original;
  p.result.type = MediaType(type);
  size_t params = type.find(';');
  // The leading ';' stays in params, so AdaptParts can rebuild the line by plain appending.
  if (params != std::string::npos) p.params = type.substr(params);
  return p;
}

// State of one message between the steps. lines must keep its length until RenderText, because
// each part's line is an index into it.
struct Adaptation {
  std::string work;  // the work folder
  std::string name;  // XXXXXXXX
  std::vector<std::string> lines;
  std::vector<TextPart> parts;
  std::vector<SMILUpdate> updates;
  // Set when the message has to be composed anew; while false, Recompose is not called.
  bool marked = false;
  bool tooBig = false;
};

// SMIL may name a part plainly or with cid: in front, so both spellings are queued. The prefix is
// replaced along with the name: cid:photo.bmp becomes photo.jpg.
void AddUpdates(Adaptation& a, const std::string& oldName, const std::string& newName) {
  for (std::string old : {oldName, "cid:" + oldName}) {
    core::WriteDebugLogF("SMILUpdate", "%s=%s", old.c_str(), newName.c_str());
    a.updates.push_back({old, newName});
  }
}

// Steps over every part: the rules, the dropped ones' lines, long names.
void AdaptParts(Adaptation& a, const Caps& caps) {
  MMSCTools tools = MMSCMediaTools();
  unsigned number = 0;
  for (TextPart& p : a.parts) {
    // Counted for absent parts too, so the number follows the part's place in the message and the
    // short names cannot collide with each other.
    ++number;
    const std::string folder = a.work + p.folder;
    p.present = !p.original.empty() && osf::FileExists(folder + p.original);
    if (!p.present || p.result.type.empty()) continue;
    PartResult r = AdaptPart(folder, p.result, caps, tools, true, kTag);
    if (r.outcome == Outcome::kDropped) {
      core::WriteDebugLogF(kTag, "(%d) Content type %s not supported, file %s not sent", r.line, p.result.type.c_str(),
                           (p.folder + p.original).c_str());
      // The stored outcome is what makes RecomposedSize, UpdateSMILParts and RenderText pass over
      // this part.
      p.result = r;
      AddUpdates(a, p.original, "");
      a.marked = true;
      continue;
    }
    if (r.name.size() > kMaxNameLength) {
      // As third part, holiday-picture.jpeg (20 characters) becomes att3 plus its extension. If
      // the rename fails, the long name stays and still matches the file on disk.
      std::string shorter = "att" + std::to_string(number) + ExtensionOf(r.name);
      core::WriteDebugLogF(kTag, "Content Filename %s truncated to %s", r.name.c_str(), shorter.c_str());
      if (std::rename((folder + r.name).c_str(), (folder + shorter).c_str()) == 0) {
        r.name = shorter;
        r.outcome = Outcome::kChanged;
      }
    }
    if (r.outcome != Outcome::kChanged) continue;
    bool typeChanged = !core::EqualNoCase(r.type, p.result.type);
    if (typeChanged) p.params.clear();  // a charset belongs to the old type
    if (r.name != p.original || typeChanged) {
      a.lines[p.line] = std::string(kLocation) + " " + p.folder + r.name + ";" + r.type + p.params;
      if (r.name != p.original) AddUpdates(a, p.original, r.name);
      a.marked = true;
    }
    p.result = r;
  }
}

// Estimates the new message from the text lines with their CRLF, the kept files and a flat
// overhead per part. One line of 50 characters and one file of 1000 bytes make 52 + 1032 = 1084.
// The lines of dropped parts are still counted.
uint64_t RecomposedSize(const Adaptation& a) {
  uint64_t total = 0;
  for (const std::string& l : a.lines) total += l.size() + 2;
  for (const TextPart& p : a.parts) {
    if (p.result.outcome == Outcome::kDropped) continue;
    int64_t size = osf::FileSize(a.work + p.folder + p.result.name);
    // A negative size must not reach the cast, where it would turn into a huge number.
    total += (size > 0 ? static_cast<uint64_t>(size) : 0) + kPartOverhead;
  }
  return total;
}

void ApplySizeLimit(Adaptation& a, const Caps& caps, uint64_t storedSize) {
  // An unmarked message would go out as stored, so its real size counts; a marked one is not
  // composed yet and can only be estimated. A limit of 0 means none, and a total equal to the
  // limit passes.
  uint64_t total = a.marked ? RecomposedSize(a) : storedSize;
  if (!caps.maxSize || total <= caps.maxSize) return;
  core::WriteDebugLogF(kTag, "Warning:  Message size %llu exceeds maximum message size %u for device",
                       static_cast<unsigned long long>(total), caps.maxSize);
  std::string folder = a.work + a.name + "/";
  osf::MakeDirs(folder);
  char text[256];
  std::snprintf(text, sizeof text,
                "The content received is too large for this device.\r\n\r\nMessage size of %llu bytes exceeds "
                "maximum message size of %u bytes for device.",
                static_cast<unsigned long long>(total), caps.maxSize);
  osf::WriteFileAtomic(folder + "TooBig.txt", text);
  a.tooBig = true;
  // No SMIL part remains in the message, so the queued edits have no target.
  a.updates.clear();
  a.marked = true;
}

// Must run after AdaptParts has finished, since each SMIL part gets the updates of all parts,
// including those listed after it.
void UpdateSMILParts(Adaptation& a) {
  if (a.tooBig || a.updates.empty()) return;
  for (const TextPart& p : a.parts) {
    if (p.result.outcome == Outcome::kDropped || !p.present ||
        !core::EqualNoCase(MediaType(p.result.type), "application/smil"))
      continue;
    std::string path = a.work + p.folder + p.result.name, smil;
    if (!osf::ReadWholeFile(path, smil)) continue;
    if (UpdateSMIL(smil, a.updates)) osf::WriteFileAtomic(path, smil);
  }
}

// The text form as it goes to the composer: dropped parts (or, for a
// message too big, every part) without their lines.
std::string RenderText(const Adaptation& a) {
  // Maps each line to the part it introduces; -1 marks the others.
  std::vector<int> partOfLine(a.lines.size(), -1);
  for (size_t i = 0; i < a.parts.size(); ++i) partOfLine[a.parts[i].line] = static_cast<int>(i);
  std::string text;
  bool skipping = false;
  for (size_t i = 0; i < a.lines.size(); ++i) {
    const std::string& l = a.lines[i];
    if (partOfLine[i] >= 0) {
      const TextPart& p = a.parts[static_cast<size_t>(partOfLine[i])];
      // A location line settles the fate of the ID and header lines after it. Any other line ends
      // the skipping, so what follows a dropped part is kept.
      skipping = a.tooBig || p.result.outcome == Outcome::kDropped;
    } else if (!(StartsNoCase(l, kPartIdLine) || StartsNoCase(l, kPartHeaderLine))) {
      skipping = false;
    }
    if (skipping || (l.empty() && i + 1 == a.lines.size())) continue;
    text += l + "\r\n";
  }
  if (a.tooBig) text += std::string(kLocation) + " " + a.name + "/TooBig.txt\r\n";
  return text;
}

bool Recompose(Adaptation& a, osf::File& file) {
  // Overwrites the text form written by the parser; the composer's result is expected beside it as
  // .MMS. Only TakeOver touches file, so an earlier failure leaves the caller's handle as it is.
  std::string header = a.work + a.name + ".HDR";
  if (!osf::WriteFileAtomic(header, RenderText(a))) return false;
  int seconds = 0;
  // Braced initializers are evaluated left to right, so ComposerProgram has set seconds before it
  // is read here.
  core::ComposerRun run{ComposerProgram(seconds), "", seconds, kTag};
  if (!core::RunMessageComposer(header, run)) return false;
  return TakeOver(a.work + a.name + ".MMS", file, kTag, "MMS");
}

}  // namespace

bool UpdateSMIL(std::string& s, const std::vector<SMILUpdate>& updates) {
  bool changed = false;
  size_t i = 0;
  // This also hits src inside other words; the test for '=' below passes over those not used as an
  // attribute.
  while ((i = FindNoCase(s, "src", i)) != std::string::npos) {
    size_t j = i + 3;
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
    if (j >= s.size() || s[j] != '=') {
      i += 3;
      continue;
    }
    ++j;
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
    if (j < s.size() && (s[j] == '"' || s[j] == '\'')) ++j;
    size_t resume = j;
    for (const SMILUpdate& u : updates) {
      const size_t n = u.oldName.size();
      // With the old name pic.jpg, the value pic.jpg fits but pic.jpg2 does not, so a part whose
      // name merely begins alike is left alone.
      if (n == 0 || !StartsNoCase(std::string_view(s).substr(j), u.oldName) || (j + n < s.size() && NameChar(s[j + n])))
        continue;
      if (!u.newName.empty()) {
        s.replace(j, n, u.newName);
        resume = j + u.newName.size();
        changed = true;
      } else if (RemoveElement(s, j, resume)) {
        changed = true;
      }
      // One update per value: without the break, a new name equal to another part's old name would
      // be replaced a second time.
      break;
    }
    i = resume;
  }
  return changed;
}

bool ConvertMMSFileForUAProf(osf::File& file, const std::string& profile) {
  auto settings = CurrentMMSCSettings();
  Caps caps = ReadMMSCaps(profile, kTag);
  std::string pdu;
  file.Seek(0);
  char block[65536];
  long got;
  while ((got = file.Read(block, sizeof block)) > 0) pdu.append(block, static_cast<size_t>(got));
  file.Seek(0);
  Adaptation a;
  a.work = WorkFolder();
  a.name = NewWorkName(a.work);
  // file is already rewound and nothing exists under a work name yet, so there is nothing to clean
  // up.
  if (a.name.empty()) return false;
  const std::string header = a.work + a.name + ".HDR";
  MMSToFileRequest request;
  // The request only points into pdu, which must stay unchanged until the parser returns.
  request.pdu = reinterpret_cast<const uint8_t*>(pdu.data());
  request.length = pdu.size();
  request.outputPath = header;
  bool replaced = false;
  if (ParseMMSMessageToFile(request)) {
    if (settings && settings->ReplaceCIDinSMIL && FindNoCase(pdu, "src=\"cid:", 0) != std::string::npos)
      a.marked = true;
    std::string text;
    osf::ReadWholeFile(header, text);
    a.lines = SplitLines(text);
    for (size_t i = 0; i < a.lines.size(); ++i)
      if (StartsNoCase(a.lines[i], kLocation)) a.parts.push_back(ReadPartLine(a.lines[i], i));
    AdaptParts(a, caps);
    ApplySizeLimit(a, caps, pdu.size());
    UpdateSMILParts(a);
    if (a.marked) replaced = Recompose(a, file);
  }
  // Reached after a failed parse as well, which may have left pieces behind. After a success the
  // .MMS name is already gone, and file holds the open copy.
  osf::RemoveFile(header);
  osf::RemoveFile(a.work + a.name + ".MMS");
  core::DeleteDirectoryTree(a.work + a.name);
  if (!replaced) file.Seek(0);
  return replaced;
}

bool ConvertWAPContentFileForUAProf(std::string_view headerBlock, std::string& contentType, const std::string& path,
                                    osf::File& file, const std::string& profile) {
  Caps caps;
  // The request's types and both profile lists are gathered in one list under one shared cap.
  ParseAcceptHeaderToArray(headerBlock, caps.accept, kMaxAcceptTypes);
  ReadProfileAcceptList(profile, "CcppAccept", caps.accept, kMaxAcceptTypes, kWAPTag);
  ReadProfileAcceptList(profile, "DownloadableSoftwareSupport", caps.accept, kMaxAcceptTypes, kWAPTag);
  // An empty list counts as accepting everything, so there would be nothing to convert.
  if (caps.accept.empty() || !osf::FileExists(path)) return false;
  auto settings = CurrentMMSCSettings();
  caps.max = GetUAProfImageResolution(profile, settings && settings->ConvertScaleToScreen);
  if (caps.max.width && caps.max.height)
    core::WriteDebugLogF(kWAPTag, "Image Resolution = %u x %u", caps.max.width, caps.max.height);
  caps.colour = ReadProfileColorCapable(profile);
  // Without a '/' the search gives npos, and npos + 1 wraps to 0, so the whole path is taken as
  // the name.
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.empty()) name = "unknown";
  std::string work = WorkFolder(), sub = NewWorkName(work);
  if (sub.empty()) return false;
  std::string folder = work + sub + "/", data;
  osf::MakeDirs(folder);
  bool replaced = false;
  // AdaptPart gets a copy in a folder of its own, so the file at path is not altered.
  if (osf::ReadWholeFile(path, data) && osf::WriteFileAtomic(folder + name, data)) {
    PartResult in{Outcome::kUnchanged, name, MediaType(contentType), 0};
    PartResult r = AdaptPart(folder, in, caps, MMSCMediaTools(), false, kWAPTag);
    // A relabel alone changes nothing here: only a converted file is served.
    bool converted = r.outcome == Outcome::kChanged && (r.name != name || StartsNoCase(r.type, "image/"));
    if (converted && TakeOver(folder + r.name, file, kWAPTag, "WAP Content")) {
      // Set only once the converted file is in hand, so that type and content change together.
      contentType = r.type;
      replaced = true;
    }
  }
  core::DeleteDirectoryTree(work + sub);
  return replaced;
}

void AddDRMMessageBoundary(std::string& contentType, osf::File& file) {
  // A type that already has parameters is not equal, so a second call adds nothing.
  if (!core::EqualNoCase(contentType, kDRMMessageType)) return;
  char line[1024] = {};
  long got = file.Read(line, sizeof line - 1);
  file.Seek(0);
  if (got < 2 || line[0] != '-' || line[1] != '-') return;
  std::string boundary(line + 2, static_cast<size_t>(got) - 2);
  // A first line of --abc adds ; boundary="abc". If a full read of 1023 bytes holds no line end,
  // the addition is 1021 + 13 characters and fails the length test below, so a cut-off boundary is
  // never used.
  boundary = boundary.substr(0, boundary.find_first_of("\r\n"));
  std::string added = "; boundary=\"" + boundary + "\"";
  if (contentType.size() + added.size() <= kMaxDRMContentType) contentType += added;
}

}  // namespace mmsc
