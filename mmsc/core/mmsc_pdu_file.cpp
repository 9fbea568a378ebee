// mmsc_pdu_file: see mmsc_pdu_file.h.
#include "mmsc/core/mmsc_pdu_file.h"

#include <unordered_map>

#include "core/debug_log.h"
#include "core/mms_decode.h"
#include "core/mms_text_file.h"
#include "core/util/fileutil.h"
#include "core/util/strutil.h"
#include "mmsc/core/mmsc_wsp.h"
#include "platform/base/osfile.h"

namespace mmsc {
namespace {

// Turns one binary MMS PDU into a header text file and a folder of part files.
// ParseMMSMessageToFile creates the text file first, gathers its lines in memory while the headers
// are decoded and the parts saved, and writes them at the end, when the final part names are
// known. Parts are held as offsets into the request's PDU buffer, so that buffer must stay
// unchanged for the whole call. Content-IDs collected during the part loop feed a second pass,
// RewriteSmilParts, which overwrites saved SMIL files with their references resolved.
constexpr const char* kTag = "ParseMMSMessageToFile";
constexpr size_t kMaxCidPairs = 10000;
constexpr const char* kRecipientPrefixes[] = {"TO:", "CC:", "BCC:", "D-TO:", "D-CC:"};
constexpr const char* kVASPLine = "X-OrvoMMS-Received-From-VASP";

// A value with '@' is left as it is, while "12345" becomes "From: 12345/TYPE=PLMN".
std::string SenderLine(const std::string& sender) {
  std::string value = sender;
  if (value.find('@') == std::string::npos && !core::FindStringNoCase(value.c_str(), "/TYPE=")) value += "/TYPE=PLMN";
  return core::MMSHeaderLine("From", value);
}

std::string RecipientLine(const std::string& entry) {
  // Such an entry already carries its header name, so it is only cleaned and ended here;
  // MMSHeaderLine would put a second name in front.
  for (const char* prefix : kRecipientPrefixes)
    if (core::StartsWithNoCase(entry.c_str(), prefix)) return core::CleanMMSHeaderText(entry) + "\r\n";
  return core::MMSHeaderLine("To", entry);
}

// A part whose bytes were written in full. The name is the one the file really got, and the offset
// counts from the start of the PDU.
struct SavedPart {
  std::string name;
  std::string contentType;
  size_t dataOffset;
  size_t dataLength;
};

bool EndsReference(char c) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would end a
  // reference like a blank.
  return static_cast<unsigned char>(c) <= 0x20 || c == '"' || c == '\'' || c == '<' || c == '>' || c == '(' ||
         c == ')' || c == ',' || c == ';';
}

// The name lands inside a quoted attribute whose quote character is not known here, so both kinds
// are escaped: a&b.jpg gives a&amp;b.jpg.
std::string AttributeSafe(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '\'') {
      out += "&apos;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The SMIL text with each whole "cid:" reference of a remembered
// Content-ID (keys in lower case) replaced by its file name; false when
// nothing was replaced.
bool RewriteCidReferences(std::string& smil, const std::unordered_map<std::string, std::string>& files) {
  std::string out;
  bool replaced = false;
  size_t i = 0;
  while (i < smil.size()) {
    const char* at = core::FindStringNoCase(smil.c_str() + i, "cid:");
    size_t pos = at ? static_cast<size_t>(at - smil.c_str()) : smil.size();
    // The search works on a C string and stops at a NUL; whatever is left from i, NUL included, is
    // then copied unchanged.
    if (!at || pos >= smil.size()) {
      out.append(smil, i, std::string::npos);
      break;
    }
    size_t idEnd = pos + 4;
    while (idEnd < smil.size() && !EndsReference(smil[idEnd])) ++idEnd;
    // In src="cid:img1" idEnd stops at the closing quote and the key is img1; "cid:img10" looks up
    // img10, so a shorter ID cannot match part of it.
    auto found = files.find(core::ToLowerText(smil.substr(pos + 4, idEnd - pos - 4)));
    out.append(smil, i, pos - i);
    if (found == files.end() || idEnd == pos + 4) {
      out.append(smil, pos, idEnd - pos);
    } else {
      core::WriteDebugLogF(kTag, "Replaced cid reference in SMIL file:  %s=%s", smil.substr(pos, idEnd - pos).c_str(),
                           found->second.c_str());
      out += AttributeSafe(found->second);
      replaced = true;
    }
    // At least the four characters of "cid:" are passed each time, so the loop ends even for an
    // empty ID.
    i = idEnd;
  }
  if (replaced) smil = std::move(out);
  return replaced;
}

void RewriteSmilParts(const MMSToFileRequest& r, const std::string& folder, const std::vector<SavedPart>& saved,
                      const std::unordered_map<std::string, std::string>& files) {
  for (const SavedPart& part : saved) {
    if (!core::StartsWithNoCase(core::SkipBlanks(part.contentType.c_str()), "application/smil")) continue;
    // The text comes from the PDU, not from the saved file, so the file is opened only when
    // something changed.
    std::string smil(reinterpret_cast<const char*>(r.pdu + part.dataOffset), part.dataLength);
    if (!RewriteCidReferences(smil, files)) continue;
    osf::File file;
    if (osf::OpenFile(folder + part.name, osf::kWrite | osf::kRegularOnly, osf::kShareRead, osf::kOpenExisting, false,
                      file) != 0)
      continue;
    // The new text can be shorter than the old one, which would otherwise leave its tail in the
    // file.
    if (file.Truncate(0) && file.Seek(0)) file.WriteAll(smil);
  }
}

}  // namespace

bool ParseMMSMessageToFile(const MMSToFileRequest& r) {
  osf::File text;
  if (osf::OpenFile(r.outputPath, osf::kReadWrite | osf::kRegularOnly, osf::kShareRead, osf::kCreateAlways, false,
                    text) != 0) {
    core::WriteDebugLogF(kTag, "Cannot create %s", r.outputPath.c_str());
    return false;
  }
  std::string lines;
  if (!r.vaspAccount.empty()) lines += core::MMSHeaderLine(kVASPLine, r.vaspAccount);
  if (!r.sender.empty()) lines += SenderLine(r.sender);
  for (const std::string& entry : r.recipients) lines += RecipientLine(entry);

  core::MMSDecodeProfile profile = MMSCDecodeProfile();
  // Values given in the request replace those in the PDU; without these flags both would appear in
  // the text.
  profile.skipRecipients = !r.recipients.empty();
  profile.skipFrom = !r.sender.empty();
  const uint8_t* pdu = r.pdu;
  const size_t length = pdu ? r.length : 0;
  lines += core::DecodeMMSHeaders(pdu, length, profile);

  std::vector<core::MMSBodyPart> parts = core::WalkMMSBodyParts(pdu, length, profile);
  const size_t slash = r.outputPath.rfind('/');
  const size_t dot = r.outputPath.rfind('.');
  // The dot must lie in the file name and not begin it: "/q/12.MMS" gives "/q/12/", but "/a.b/msg"
  // gives "/a.b/msg.parts/".
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string folder = (hasExtension ? r.outputPath.substr(0, dot) : r.outputPath + ".parts") + "/";
  const std::string folderName = core::GetFileNameFromPath(folder.substr(0, folder.size() - 1));
  if (!parts.empty() && !osf::IsDirectory(folder) && !osf::MakeDirs(folder))
    core::WriteDebugLogF(kTag, "Cannot create %s", folder.c_str());

  std::vector<SavedPart> saved;
  std::unordered_map<std::string, std::string> files;  // Content-ID in lower case -> file name
  unsigned number = 0;
  for (const core::MMSBodyPart& part : parts) {
    // Counted before any skip, so a part's number follows its place in the PDU even when an
    // earlier part was not saved.
    ++number;
    std::string name = core::ChooseMMSPartName(part, number, profile);
    osf::File file;
    if (!core::CreateMMSPartFile(folder, name, file)) continue;
    bool written = file.WriteAll(std::string(reinterpret_cast<const char*>(pdu + part.dataOffset), part.dataLength));
    file.Close();
    if (!written) continue;
    std::string location = folderName + "/" + name + ";" + part.contentType;
    if (!part.charset.empty()) location += ";charset=" + part.charset;
    lines += core::MMSHeaderLine(core::kMMSContentLocationLine, location);
    if (!part.contentId.empty() && !core::EqualNoCase(part.contentId, name)) {
      lines += core::MMSHeaderLine(core::kMMSContentIdLine, part.contentId);
      // When two parts share a Content-ID the first keeps the mapping; the later one still gets
      // its Content-ID line.
      if (files.size() < kMaxCidPairs && files.emplace(core::ToLowerText(part.contentId), name).second)
        core::WriteDebugLogF(kTag, "cid:%s=%s", part.contentId.c_str(), name.c_str());
    }
    for (const std::string& h : part.headers) lines += core::MMSHeaderLine(core::kMMSContentHeaderLine, h);
    saved.push_back({name, part.contentType, part.dataOffset, part.dataLength});
  }
  // This waits for the whole loop because a SMIL part may refer to parts that come after it.
  if (!files.empty()) RewriteSmilParts(r, folder, saved, files);
  text.WriteAll(lines);
  return true;
}

}  // namespace mmsc
