// mms_compose_run: generated SMIL and the composer run (see
// mms_compose_run.h).
#include "core/mms_compose_run.h"

#include <vector>

#include "core/content_types.h"
#include "core/debug_log.h"
#include "core/mms_text_file.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "core/util/text_escape.h"
#include "platform/base/osfile.h"
#include "platform/base/spawn.h"

namespace core {

namespace {

// SMILBody refers to the region ids "Image" and "Text". A header given in the options replaces
// this whole text, while the items still name those two regions.
constexpr const char* kDefaultLayout =
    "<head>\r\n<layout>\r\n"
    "<region id=\"Image\" height=\"100%\" width=\"100%\" fit=\"meet\"/>\r\n"
    "<region id=\"Text\" height=\"100%\" width=\"100%\" fit=\"scroll\"/>\r\n"
    "</layout>\r\n</head>\r\n";

struct SMILItem {
  std::string name;
  // Lower case matters: SMILBody compares the type and its prefix exactly.
  std::string type;  // lower case, without parameters
};

// The parts of the header file in order; false when one is SMIL already.
bool ReadSMILItems(const std::string& headerPath, std::vector<SMILItem>& items) {
  // False also when the header file cannot be read; the caller cannot tell this from a part that
  // is SMIL already.
  std::string text;
  if (!osf::ReadWholeFile(headerPath, text)) return false;
  MMSHeaderText parsed = ParseMMSHeaderText(text);
  for (const MMSTextPart& part : parsed.parts) {
    std::string type = part.contentType.substr(0, part.contentType.find(';'));
    while (!type.empty() && type.front() == ' ') type.erase(0, 1);
    size_t slash = part.path.find_last_of("/\\");
    std::string name = part.path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (type.empty()) {
      // Only the type lookup leaves the ending out: "photo.jpg.dm" is typed as "photo.jpg", but
      // the item keeps the full name for its src.
      std::string plain = name;
      if (plain.size() > 3 && EqualNoCase(plain.substr(plain.size() - 3), ".dm")) plain.resize(plain.size() - 3);
      type = GetContentTypeForFileName(plain.c_str());
    }
    if (EqualNoCase(type, "application/smil")) return false;
    items.push_back({name, ToLowerText(type)});
  }
  return true;
}

std::string SMILBody(const std::vector<SMILItem>& items, const AutoSMILOptions& o) {
  std::string smil = "<body>\r\n";
  // Counts for the par now open, reset by openPar. For image, audio, audio, text the second audio
  // closes the first par and opens another, which the text then joins: two pars in all.
  unsigned audio = 0, visual = 0;
  bool open = false;
  auto openPar = [&](const std::string& tag) {
    smil += tag + "\r\n";
    audio = visual = 0;
    open = true;
  };
  auto closePar = [&] {
    smil += "</par>\r\n";
    open = false;
  };
  const std::string textRegion = o.oldFormat ? "" : " region=\"Text\"";
  const std::string imageRegion = o.oldFormat ? "" : " region=\"Image\"";
  for (const SMILItem& item : items) {
    const std::string& t = item.type;
    if (t.rfind("audio/", 0) == 0) {
      // A par holds one audio item at most, but audio may come before or after the visual item.
      if (open && audio > 0) closePar();
      if (!open) openPar(o.parImage);
      ++audio;
      smil += "<audio src=\"" + HtmlEscape(item.name) + "\"/>\r\n";
      continue;
    }
    const bool isText = t == "text/plain";
    const bool isVideo = t.rfind("video/", 0) == 0;
    // A par holds at most one text or visual item.
    if (open && visual > 0) closePar();
    // The tag depends on the item that opens the par; one opened by audio keeps the image tag even
    // when a text or video joins it.
    if (!open) openPar(isText ? o.parText : isVideo ? o.parVideo : o.parImage);
    ++visual;
    const char* element = isText ? "text" : isVideo ? "video" : t.rfind("image/", 0) == 0 ? "img" : "ref";
    // Video and ref items use the image region too; in the old format both region strings are
    // empty.
    smil += std::string("<") + element + " src=\"" + HtmlEscape(item.name) + "\"" +
            (isText ? textRegion : imageRegion) + "/>\r\n";
  }
  if (open) closePar();
  return smil + "</body>\r\n";
}

}  // namespace

bool BuildAutoSMIL(const std::string& headerPath, const AutoSMILOptions& options, std::string& smilPath) {
  return BuildAutoSMIL(headerPath, options, "", smilPath);
}

bool BuildAutoSMIL(const std::string& headerPath, const AutoSMILOptions& options, const std::string& fileName,
                   std::string& smilPath) {
  std::vector<SMILItem> items;
  // Comes before any writing, so a message that brings its own SMIL is left untouched.
  if (!ReadSMILItems(headerPath, items)) return false;
  std::string smil = "<smil>\r\n";
  if (!options.oldFormat) smil += options.header.empty() ? std::string(kDefaultLayout) : options.header;
  smil += SMILBody(items, options) + "</smil>\r\n";
  const size_t slash = headerPath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : headerPath.substr(0, slash + 1);
  // "/q/A1.txt" gives "/q/A1.smil". Set before the file is opened, so smilPath is filled in even
  // when writing fails.
  smilPath = fileName.empty() ? headerPath.substr(0, headerPath.rfind('.')) + ".smil" : folder + fileName;
  osf::File f;
  if (osf::OpenFile(smilPath, osf::kReadWrite, osf::kShareRead, osf::kCreateAlways, false, f) != 0 || !f.WriteAll(smil))
    return false;
  // The header file is extended only after the SMIL is written, so it never names a SMIL that
  // failed.
  osf::File h;
  if (osf::OpenFile(headerPath, osf::kReadWrite, osf::kShareRead, osf::kOpenExisting, false, h) != 0) return false;
  h.SeekEnd();
  // The part line holds a place relative to the header file's folder: the bare name, or fileName
  // with any folders in it.
  const std::string place = fileName.empty() ? GetFileNameFromPath(smilPath) : fileName;
  return h.WriteAll(MMSHeaderLine(kMMSContentLocationLine, place + ";application/smil;charset=utf-8"));
}

bool RunMessageComposer(const std::string& headerPath, const ComposerRun& run) {
  std::vector<std::string> argv{run.program};
  // Splits at blanks and tabs only; quotes have no meaning, so a parameter cannot contain a blank.
  // Runs of blanks give no empty arguments.
  for (const char* at = run.parameters.c_str(); *at;) {
    while (*at == ' ' || *at == '\t') ++at;
    const char* end = at;
    while (*end && *end != ' ' && *end != '\t') ++end;
    if (end > at) argv.emplace_back(at, end);
    at = end;
  }
  argv.push_back(headerPath);
  const std::string stem = headerPath.substr(0, headerPath.rfind('.'));
  const std::string errors = stem + ".err";
  // The limit is passed in milliseconds: 300 s become 300000.
  SpawnResult r = RunProcess(argv, "", "", errors, run.timeoutSeconds * 1000);
  std::string message;
  // Read and removed before the result is looked at, so no way out leaves the .err file behind.
  osf::ReadWholeFile(errors, message);
  osf::RemoveFile(errors);
  if (!r.started) {
    WriteDebugLogF(run.logTag, "Unable to start %s (errno %d)", argv[0].c_str(), r.error);
    return false;
  }
  if (r.timedOut) WriteDebugLogF(run.logTag, "The composer ran past %d s and was stopped", run.timeoutSeconds);
  // Passed as an argument to "%s", so percent signs in the composer's output are not taken as
  // formats.
  if (!message.empty()) WriteDebugLogF(run.logTag, "%s", WithoutControlChars(message.substr(0, 1024)).c_str());
  if (r.timedOut || r.exitCode != 0) {
    // A run that was stopped or failed may have written part of the file, which must not be taken
    // for a finished message.
    osf::RemoveFile(stem + ".MMS");
    return false;
  }
  // Exit code 0 is not enough: without the .MMS file the run counts as failed.
  return osf::FileExists(stem + ".MMS");
}

}  // namespace core
