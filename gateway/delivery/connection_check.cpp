// connection_check: problems of the connection lines (see
// connection_check.h).
#include "gateway/delivery/connection_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/connection_section.h"
#include "core/debug_log.h"
#include "core/util/strutil.h"
#include "core/version.h"
#include "gateway/settings/settings.h"
#include "platform/base/eventlog.h"
#include "platform/quillet/ini.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

// Looks through the configured connection lines and turns what it finds into texts for the
// operator. CheckConnectionLines sorts each name by the kKinds table: a full prefix leads to the
// address check and, for SMPP, to the section check; a bare kind word gives a text of its own; any
// other name passes as a modem. The helpers append to one shared list, so a single line can yield
// several texts in the order the checks run. ReportConnectionLineProblems then sends the finished
// list out and does no checking itself.
struct KindName {
  const char* word;    // what an operator may write first
  const char* prefix;  // what the senders look for
  const char* what;    // for the texts
  bool needsPort;
};

// The connection kinds whose names carry an address.
const KindName kKinds[] = {
    {"SMPP", "SMPP - ", "an SMPP connection", true},
    {"HTTP", "HTTP - ", "an HTTP connection", false},
    {"UCP", "UCP - ", "a UCP connection", true},
    {"CIMD", "CIMD - ", "a CIMD connection", true},
    {"IPModem", "IPModem - ", "an IP modem", true},
    {"SDKLink", "SDKLink - ", "an SDKLink connection", false},
};

// SMPP bind fields: the most characters the protocol carries.
struct BindField {
  // Serves both as the key to read and as the name shown in the text.
  const char* key;
  size_t most;
};
const BindField kBindFields[] = {{"UserName", 15}, {"Password", 8}, {"SystemType", 12}};

// Control characters are dropped because the value comes from the settings file and ends up in log
// lines, events and the terminal.
std::string Line(unsigned index, const std::string& value) {
  return "Modem" + std::to_string(index) + "=\"" + WithoutControlChars(value) + "\"";
}

// Builds a model line with the number of the faulty one, e.g. Modem3=SMPP - <host>:<port>. For a
// kind that can do without a port, the port part is shown in square brackets.
std::string Example(unsigned index, const KindName& kind) {
  return "Modem" + std::to_string(index) + "=" + kind.prefix + "<host>" + (kind.needsPort ? ":<port>" : "[:<port>]");
}

// The address after the prefix: host, and the port text after a colon.
void CheckAddress(unsigned index, const std::string& name, const KindName& kind, std::vector<std::string>& out) {
  if (!std::strcmp(kind.word, "SDKLink")) return;  // a name, not an address
  // Cutting by the prefix's length is right only because the caller has already matched that
  // prefix at the start of name.
  std::string rest = name.substr(std::strlen(kind.prefix));
  TrimTrailingWhitespace(rest);
  size_t colon = rest.find(':');
  std::string host = rest.substr(0, colon);
  std::string port = colon == std::string::npos ? "" : rest.substr(colon + 1);
  if (host.empty() || host.find(' ') != std::string::npos) {
    out.push_back(Line(index, name) + ": " + kind.what + " needs a host after \"" + kind.prefix + "\"; write " +
                  Example(index, kind));
    // Stops here so that a line without a usable host gets one text, not a second one about its
    // port.
    return;
  }
  if (colon == std::string::npos) {
    if (kind.needsPort)
      out.push_back(Line(index, name) + ": " + kind.what + " needs the port after the host; write " +
                    Example(index, kind));
    return;
  }
  // At most five digits keeps strtol well within a long. Empty or non-digit text becomes 0 and
  // fails the range test below, as does 70000, which passes here.
  bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
  long value = digits ? std::strtol(port.c_str(), nullptr, 10) : 0;
  if (value < 1 || value > 65535)
    out.push_back(Line(index, name) + ": the port \"" + WithoutControlChars(port) + "\" is not a port (1-65535); write " +
                  Example(index, kind));
}

void CheckSmppSection(unsigned index, const std::string& name, std::vector<std::string>& out) {
  std::string section = GetSMSCSectionName(name.c_str());
  if (ini::GetSection(SMSIniGetFilename(), section.c_str()).empty()) {
    out.push_back(Line(index, name) + ": KORVEL.INI has no section [" + section +
                  "]; add it with UserName= and Password= (the SMSC's login)");
    // The field lengths cannot be judged without a section, so the missing section is the one text
    // given.
    return;
  }
  for (const BindField& f : kBindFields) {
    // Read with room far beyond the limits, so that an overlong value is measured and not cut
    // first: a UserName of 20 characters is reported as 20 against 15.
    std::string value = ReadSMSIniText(section.c_str(), f.key, "", 500);
    if (value.size() <= f.most) continue;
    out.push_back(Line(index, name) + ": " + f.key + " of [" + section + "] has " + std::to_string(value.size()) +
                  " characters, but SMPP carries at most " + std::to_string(f.most) +
                  ": the SMSC gets only the first " + std::to_string(f.most));
  }
}

}  // namespace

std::vector<std::string> CheckConnectionLines() {
  std::vector<std::string> out;
  unsigned firstEmpty = 0;
  for (unsigned i = 1; i <= kMaxCheckedLines; ++i) {
    std::string name = GetConfiguredConnection(i);
    if (name.empty()) {
      // Remembers the first gap and no later one, as that is where the list ends. With Modem2 and
      // Modem4 empty, Modem3 and Modem5 are both reported against Modem2.
      if (firstEmpty == 0) firstEmpty = i;
      continue;
    }
    if (firstEmpty != 0) {
      out.push_back(Line(i, name) + ": comes after the empty Modem" + std::to_string(firstEmpty) +
                    ", where the connection list ends; number the connections Modem1, Modem2, ... without a gap");
    }
    const KindName* kind = nullptr;
    const KindName* near = nullptr;
    for (const KindName& k : kKinds) {
      // The prefix is tried before the word, since a name with the prefix begins with the word
      // too. No word in the table begins another, so at most one row matches a name.
      if (StartsWithNoCase(name.c_str(), k.prefix)) kind = &k;
      else if (StartsWithNoCase(name.c_str(), k.word)) near = &k;
    }
    if (!kind && near) {
      out.push_back(Line(i, name) + ": is taken for a modem, as it does not begin with \"" + near->prefix +
                    "\"; " + near->what + " is written " + Example(i, *near));
      // The address checks need a matched prefix, so a near miss ends here.
      continue;
    }
    if (!kind) continue;  // a modem
    CheckAddress(i, name, *kind, out);
    // Runs even when the address was found faulty, so the operator sees both problems at one
    // start.
    if (!std::strcmp(kind->word, "SMPP")) CheckSmppSection(i, name, out);
  }
  return out;
}

void ReportConnectionLineProblems(const std::vector<std::string>& problems, bool toStderr) {
  for (const std::string& p : problems) {
    std::string text = "KORVEL.INI [KORVEL] " + p;
    WriteDebugLog("CheckConnectionLines", text.c_str());
    ReportEvent(kEventWarning, kEventSource, text.c_str());
    if (toStderr) std::fprintf(stderr, "%s: %s\n", kVersionBanner, text.c_str());
  }
}

}  // namespace gw
