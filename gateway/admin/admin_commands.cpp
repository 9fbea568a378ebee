// admin_commands: [AdminCommands] programs (see admin_commands.h).
#include "gateway/admin/admin_commands.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/debug_log.h"
#include "core/http_io.h"
#include "core/queue_create.h"
#include "core/request_params.h"
#include "core/util/strutil.h"
#include "core/wait_knobs.h"
#include "gateway/admin/admin_files.h"
#include "gateway/admin/admin_request.h"
#include "gateway/inbound/twoway_command.h"
#include "platform/base/osfile.h"
#include "platform/base/spawn.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

// Looks up a configured program by name, runs it as a child process with arguments and standard
// input taken from the request, and sends back what it wrote. RunAdminCommand goes through fixed
// stages: resolve the program, check the command line, prepare the files, run, then open and sniff
// the output. A stage that cannot go on answers the request itself and returns. The TempFile
// locals remove the files they name on whichever return is taken.
constexpr char kTag[] = "ProcessAdminRequest";

bool HasControl(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::string PrivateFolder() {
  char dir[MAX_PATH];
  GetPrivateDataDirectory(dir);
  return dir;
}

// Removes a temporary file when the request ends.
struct TempFile {
  std::string path;
  ~TempFile() {
    if (!path.empty()) osf::RemoveFile(path);
  }
};

bool MakeTempFile(TempFile& tmp, const std::string& content) {
  osf::File f;
  std::string path;
  if (!CreateRandomNamedFile(f, path, PrivateFolder(), "tmp")) return false;
  tmp.path = path;
  // Empty content only creates the file, which is how the output file is made before the program
  // runs.
  return content.empty() || f.WriteAll(content);
}

const char* SniffType(const std::string& head) {
  // The order matters: "<html xmlns=" contains "<html", so it must be tried first, and an HTML
  // page may begin with an XML declaration, so "<?xml" comes after both. A head of "<?xml
  // version='1.0'?><html>" gives text/html.
  if (FindStringNoCase(head.c_str(), "<html xmlns=")) return "application/xhtml+xml";
  if (FindStringNoCase(head.c_str(), "<html")) return "text/html";
  if (FindStringNoCase(head.c_str(), "<?xml")) return "text/xml";
  return "text/plain";
}

// The program's path, or empty when it is missing or lies outside the
// program folder.
std::string ProgramPath(const std::string& program) {
  if (program[0] == '/') return osf::FileExists(program) && !osf::IsDirectory(program) ? program : "";
  char dir[MAX_PATH];
  GetRealProgramDirectory(dir);
  std::string folder = dir;
  char resolved[4096];
  if (!realpath(folder.c_str(), resolved)) return "";
  // Folder and program are joined without adding a separator, so the folder text has to end in
  // '/'.
  std::string path = ResolveInside(resolved, folder + program);
  return path.empty() || osf::IsDirectory(path) ? "" : path;
}

}  // namespace

std::string FindAdminCommand(const std::string& name) {
  // The name becomes a key in an INI file, where these characters belong to the syntax of entries
  // and sections. A refused name, a missing entry and an entry without a program all return the
  // same empty text.
  if (name.empty() || HasControl(name) || name.find_first_of("=[]") != std::string::npos) return "";
  char value[500];
  SMSIniGetProfileString("AdminCommands", name.c_str(), "", value, sizeof value);
  return value;
}

void RunAdminCommand(AdminRequest& req, const std::string& program) {
  char* request = req.ctx.request.data;
  std::string path = ProgramPath(program);
  if (path.empty()) {
    WriteDebugLogF(kTag, "Not found:  %s", WithoutControlChars(program).c_str());
    SendAdminReply(req, "HTTP/1.0 404 Not Found\r\n\r\n");
    return;
  }
  std::string cmdLine(1024, '\0');
  GetRequestParameter(request, "CmdLine", cmdLine.data(), cmdLine.size());
  // The zero padding must go before HasControl looks at the text, because it counts a NUL byte as
  // a control character and would refuse every command line.
  cmdLine.resize(strlen(cmdLine.c_str()));
  if (HasControl(cmdLine)) {
    SendAdminReply(req, "HTTP/1.0 400 Bad Request\r\n\r\n");
    return;
  }
  std::vector<std::string> argv{path};
  for (std::string& a : SplitCommandLine(cmdLine)) argv.push_back(std::move(a));

  TempFile input;
  // A form value does not grow when it is decoded, so a buffer of the request's length plus a
  // terminator holds it whole.
  std::string stdinText(req.ctx.request.length + 1, '\0');
  if (GetRequestParameter(request, "StdIn", stdinText.data(), stdinText.size()) && stdinText[0]) {
    stdinText.resize(strlen(stdinText.c_str()));
    if (!MakeTempFile(input, stdinText)) input.path.clear();
  }
  TempFile output;
  if (!MakeTempFile(output, "")) {
    SendAdminReply(req, "HTTP/1.0 500 Internal Command Error 3\r\n\r\n");
    return;
  }
  // The output path is given twice so that both output streams end up in one file. An empty input
  // path means the program gets no input. The configured limit is in seconds and is passed on in
  // milliseconds.
  SpawnResult run = RunProcess(argv, input.path, output.path, output.path, Waits().adminCommandTimeoutSeconds * 1000);
  if (!run.started) {
    SendAdminReply(req, "HTTP/1.0 500 Internal Command Error 2\r\n\r\n");
    return;
  }
  // A timeout is only logged; the request goes on and sends the output written up to then.
  if (run.timedOut) WriteDebugLogF(kTag, "%s ran too long and was stopped", path.c_str());
  osf::File out;
  if (osf::OpenFile(output.path, osf::kRead, osf::kShareReadWrite, osf::kOpenExisting, false, out) != 0) {
    SendAdminReply(req, "HTTP/1.0 500 Internal Command Error 1\r\n\r\n");
    return;
  }
  std::string head(1024, '\0');
  long got = out.Read(head.data(), head.size());
  // A failed or empty read leaves an empty head, which SniffType reports as text/plain.
  head.resize(got > 0 ? static_cast<size_t>(got) : 0);
  head.erase(std::find(head.begin(), head.end(), '\0'), head.end());
  char header[400];
  snprintf(header, sizeof header,
           "HTTP/1.0 200 OK\r\nContent-Type: %s\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: "
           "no-cache\r\nContent-Length: %u\r\n\r\n",
           SniffType(head), static_cast<unsigned>(out.Size()));
  // Logged before the extra headers are inserted, so the session cookie does not get into the
  // debug log.
  WriteDebugLog(kTag, header);
  std::string withSession = header;
  // The session cookie and frame headers go after the status line.
  std::string extra = AdminReplyExtraHeaders(req);
  withSession.insert(withSession.find("\r\n") + 2, extra);
  SendAFileWhileConnected(req.ctx.socket, req.ctx.session, out, withSession.c_str());
}

}  // namespace gw
