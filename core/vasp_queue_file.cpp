// vasp_queue_file: the VASP queue record's .mms and .ini pair (see
// vasp_queue_file.h).
#include "core/vasp_queue_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/message_id.h"
#include "core/mms_decode.h"
#include "core/queue_create.h"
#include "core/util/strutil.h"
#include "platform/base/osfile.h"
#include "platform/quillet/ini.h"

namespace core {

namespace {

// Bounds the names WriteVASPQueueFile tries, so a folder where no file can be created ends in an
// error instead of an endless loop.
constexpr int kMaxNames = 1000;

void AddSection(std::string& out, const char* name, const VASPQueueEntries& entries) {
  if (entries.empty()) return;
  out += "[";
  out += name;
  out += "]\r\n";
  // Key and value are cleaned before the CR LF is added; cleaning the finished line would take its
  // end away too.
  for (const auto& [key, value] : entries) out += CleanMMSHeaderText(key + "=" + value) + "\r\n";
}

// Reads a whole file of at most kMaxVASPQueueFileBytes; an error text or "".
std::string ReadBounded(const std::string& path, const char* what, std::string& out) {
  osf::File file;
  if (osf::OpenFile(path, osf::kRead | osf::kRegularOnly, osf::kShareReadWrite, osf::kOpenExisting, false, file) != 0)
    return std::string("cannot open the ") + what + " " + path + ": " + std::strerror(errno);
  out.clear();
  char chunk[65536];
  for (;;) {
    long n = file.Read(chunk, sizeof chunk);
    if (n < 0) return std::string("cannot read the ") + what + " " + path + ": " + std::strerror(errno);
    if (n == 0) return "";
    // Tested before the append, so out never grows past the limit; a file of exactly the limit is
    // accepted.
    if (out.size() + static_cast<size_t>(n) > kMaxVASPQueueFileBytes)
      return std::string("the ") + what + " " + path + " is larger than the limit";
    out.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace

std::string VASPQueueRecordText(const VASPQueueRecord& record) {
  std::string out;
  AddSection(out, "Recipients", record.recipients);
  AddSection(out, "Routing", record.routing);
  return out;
}

void ParseVASPQueueRecord(const std::string& text, VASPQueueRecord& record) {
  // A CR on its own ends a line too, so no value carries one into a header
  // or a log line.
  std::string lines = text;
  // "a\rb" becomes two lines, while the CR of a CR LF pair stays. One byte replaces one byte, so
  // the index remains valid.
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == '\r' && (i + 1 == lines.size() || lines[i + 1] != '\n')) lines[i] = '\n';
  record.routing = ini::GetSectionOfText(lines, "Routing");
  record.recipients = ini::GetSectionOfText(lines, "Recipients");
}

std::string VASPQueueRecordPath(const std::string& mmsPath) {
  size_t slash = mmsPath.rfind('/');
  size_t dot = mmsPath.rfind('.');
  // A dot before the last slash belongs to a folder: "/q.d/12AB" gives "/q.d/12AB.ini", not
  // "/q.ini".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return mmsPath + ".ini";
  return mmsPath.substr(0, dot + 1) + "ini";
}

std::string VASPQueueValue(const VASPQueueEntries& entries, std::string_view key) {
  for (const auto& [k, v] : entries)
    if (EqualNoCase(k, key)) return v;
  // A missing key and a key with an empty value look the same to the caller.
  return "";
}

VASPQueueWrite WriteVASPQueueFile(const std::string& folder, const VASPQueueRecord& record, const char* mmsExtension,
                                  const char* iniExtension) {
  VASPQueueWrite result;
  const std::string text = VASPQueueRecordText(record);
  bool madeFolder = false;
  for (int attempt = 0; attempt < kMaxNames; ++attempt) {
    char id[16];
    std::snprintf(id, sizeof id, "%08X", GetRandomID());
    const std::string base = folder + id;
    const std::string mmsPath = base + "." + mmsExtension;
    const std::string iniPath = base + "." + iniExtension;
    // Skipping a name when either file exists also protects the clean-up below, which removes
    // iniPath and would otherwise delete another pair's record.
    if (osf::FileExists(mmsPath) || osf::FileExists(iniPath)) continue;
    // In the same folder as the target, so the final rename stays within one file system.
    const std::string temp = folder + ".~" + id + "." + mmsExtension;
    osf::File file;
    if (osf::OpenFile(temp, osf::kReadWrite, osf::kShareRead, osf::kCreateNew, false, file) != 0) {
      // The open may have failed because the folder is missing. Once it has been made, further
      // failures only lead to another name.
      if (!madeFolder && osf::MakeDirs(folder)) madeFolder = true;
      continue;
    }
    // A failure is only remembered here, since the file must be closed and the temporary name
    // removed before returning.
    const bool written = file.WriteAll(std::string(record.pdu.begin(), record.pdu.end()));
    file.Close();
    // The record first, the message last: a reader looks for the .mms.
    if (written && osf::WriteFileAtomic(iniPath, text) && RenameNoReplace(temp, mmsPath)) {
      result.mmsPath = mmsPath;
      return result;
    }
    osf::RemoveFile(temp);
    // When the rename failed the record is already in place and would stay behind without its
    // message. Unlike a failed open, this failure ends the attempts.
    osf::RemoveFile(iniPath);
    result.error = "Cannot write " + mmsPath;
    return result;
  }
  result.error = "Cannot create a file in " + folder;
  return result;
}

VASPQueueRead ReadVASPQueueFile(const std::string& mmsPath) {
  VASPQueueRead result;
  std::string pdu;
  // ok() looks only at error, so storing the returned text is what marks the read as failed or
  // not.
  result.error = ReadBounded(mmsPath, "message file", pdu);
  if (!result.ok()) return result;
  if (pdu.empty()) {
    result.error = "the message file " + mmsPath + " is empty";
    return result;
  }
  const std::string wanted = VASPQueueRecordPath(mmsPath);
  const size_t slash = wanted.rfind('/');
  const std::string dir = slash == std::string::npos ? "./" : wanted.substr(0, slash + 1);
  // Finds "12AB.INI" when "12AB.ini" is wanted. The path found is the one opened, as the file
  // system may tell the two apart.
  std::string iniPath = osf::FindFileNoCase(dir, wanted.substr(slash == std::string::npos ? 0 : slash + 1));
  if (iniPath.empty()) {
    result.error = "no record file " + wanted + " beside the message";
    return result;
  }
  std::string text;
  result.error = ReadBounded(iniPath, "record file", text);
  if (!result.ok()) return result;
  // The record is filled only after both files were read, so a result with an error carries an
  // empty one. Parsing sets the two sections and leaves the PDU alone.
  result.record.pdu.assign(pdu.begin(), pdu.end());
  ParseVASPQueueRecord(text, result.record);
  return result;
}

}  // namespace core
