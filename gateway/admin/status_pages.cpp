// status_pages: the status page and the XML status (see status_pages.h).
#include "gateway/admin/status_pages.h"

#include <cstdio>
#include <cstring>

#include "core/connection_section.h"
#include "core/mmsc_paths.h"
#include "core/page_template.h"
#include "core/shared_status.h"
#include "core/stat_counters.h"
#include "core/util/strutil.h"
#include "gateway/admin/admin_files.h"
#include "gateway/admin/admin_folders.h"
#include "gateway/admin/admin_request.h"
#include "gateway/admin/status_readers.h"
#include "platform/base/osfile.h"
#include "platform/dravon/dravon.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

// Builds the two admin status replies, one by filling the STATUS template, the other by writing
// XML straight into a page buffer. Both draw on the status readers, the shared status areas and
// the SMPP flag files, and keep no state between requests. The HTML path asks the parsed template
// what it names, gathers those values and renders last; the XML path appends while it gathers.
// Either way the HTTP header enters the buffer first and the whole buffer is sent at once. Listing
// the SMPP clients also deletes flag files whose lock is free, so showing status can change the
// disk.
constexpr size_t kStatusLineLimit = 4096;
constexpr size_t kStateTextMax = 4095;
constexpr size_t kMaxClientEntries = 10000;
constexpr int kSMPPListeningByte = 3;

// Ends with the blank line that closes an HTTP header, so whatever is appended next is already the
// body. Anything put in the buffer before this text would break the reply.
constexpr char kPageHeader[] =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nExpires: Tue, 01 Jan 1980 12:00 GMT\r\nCache-Control: "
    "max-age=0\r\nCache-Control: must-revalidate\r\n\r\n";
constexpr char kXmlHeader[] =
    "HTTP/1.0 200 OK\r\nContent-Type: application/xml\r\nExpires: Tue, 01 Jan 1980 12:00 GMT\r\nCache-Control: "
    "max-age=0\r\nCache-Control: must-revalidate\r\n\r\n";

// A global counter as the page and the XML show it; the second name is
// added period by period (MMS received from service providers and modems).
struct GlobalCounter {
  const char* counter;
  const char* alsoAdd;
  const char* placeholder;  // "<P>1", "<P>7", "<P>30"; null: not on the page
  const char* element;      // null: not in the XML
};

// The table drives both outputs, so a new row reaches the page and the XML together. With 4
// messages today in MMSIN-VASP and 3 in MMSIN-MODEM, the MMSINVASP1 placeholder and the
// MMSProcessedVASP element both show 7.
constexpr GlobalCounter kGlobalCounters[] = {
    {"SMSSUBMIT", nullptr, "SMSSUBMITTED", "SMSSubmitted"},
    {"SMSSENT", nullptr, "SMSSENT", "SMSSent"},
    {"SMSRECEIVED", nullptr, "SMSRECEIVED", "SMSReceived"},
    {"SMSFAILED", nullptr, "SMSFAILED", "SMSFailed"},
    {"SMSRETRY", nullptr, "SMSRETRIED", "SMSRetried"},
    {"MMSIN-USER", nullptr, "MMSINUSER", "MMSProcessedUser"},
    {"MMSIN-VASP", "MMSIN-MODEM", "MMSINVASP", "MMSProcessedVASP"},
    {"MMSOUT-MMSC", nullptr, "MMSOUTMMSC", "MMSSentMMSC"},
    {"MMSOUT-VASP", nullptr, "MMSOUTVASP", "MMSSentVASP"},
    {"MMSOUT-SMTP", nullptr, "MMSOUTSMTP", nullptr},
    {"MMSRETRIEVED", nullptr, "MMSRETRIEVED", "MMSRetrieved"},
};

// The four per-connection blocks and the counter kind each shows.
struct ConnectionBlock {
  const char* block;
  int kind;
  const char* placeholder;
};
// The placeholders repeat those of the global table on purpose of scope: inside a row SMSSENT1 is
// one connection's figure, outside the blocks it is the sum for the whole gateway.
constexpr ConnectionBlock kConnectionBlocks[] = {
    {"SMSCSentList", NAMED_SENT, "SMSSENT"},
    {"SMSCReceivedList", NAMED_RECEIVED, "SMSRECEIVED"},
    {"SMSCFailedList", NAMED_FAILED, "SMSFAILED"},
    {"SMSCRetriedList", NAMED_RETRY, "SMSRETRIED"},
};

CounterTotals Add(CounterTotals a, const CounterTotals& b) {
  a.today += b.today;
  a.last7 += b.last7;
  a.last30 += b.last30;
  return a;
}

CounterTotals GlobalTotals(const GlobalCounter& c) {
  CounterTotals t = GetStatCounterTotals(c.counter);
  return c.alsoAdd ? Add(t, GetStatCounterTotals(c.alsoAdd)) : t;
}

std::string CountText(uint32_t n) { return n ? std::to_string(n) : ""; }
std::string QueueText(uint32_t n) { return n ? std::to_string(n) : "Empty"; }

// The suffix is glued to the placeholder, giving for example SMSSENT1, SMSSENT7 and SMSSENT30.
// UsesCounter probes the same three suffixes, so a change to one must be made in the other.
void SetTotals(std::vector<PageValue>& values, const std::string& placeholder, const CounterTotals& t) {
  values.push_back({placeholder + "1", CountText(t.today), false, {}});
  values.push_back({placeholder + "7", CountText(t.last7), false, {}});
  values.push_back({placeholder + "30", CountText(t.last30), false, {}});
}

// Keeps the text at 4095 bytes or less by cutting the last piece: at 4090 bytes only 5 more are
// taken. The early return also keeps the subtraction below from wrapping around.
void AppendBounded(std::string& text, const std::string& more) {
  if (text.size() >= kStateTextMax) return;
  text.append(more, 0, kStateTextMax - text.size());
}

// An empty result means that no connection reports an error, and the caller takes it as the OK
// state. Otherwise each failing connection gives one line, such as "Main (GSM1) : no carrier" for
// route Main on connection GSM1; the bracket is dropped when both names match apart from case.
std::string SMSCStateText() {
  std::string text;
  for (const std::string& name : StatusConnectionNames()) {
    std::string error = GetConnectionErrorText(name.c_str());
    if (error.empty()) continue;
    std::string route = GetConnectionRouteName(name.c_str());
    std::string entry = route;
    if (!EqualNoCase(route, name)) entry += " (" + name + ")";
    AppendBounded(text, entry + " : " + error + "\r\n");
  }
  return text;
}

// One loop serves two user files, so the open, read and close calls must all follow the same
// outbound flag. A file that cannot be opened gives an empty list, which callers show as no
// accounts.
std::vector<std::string> VASPNames(bool outbound) {
  VASPUserFile file;
  std::vector<std::string> names;
  if (!(outbound ? VASPOutOpenUserFile(file, kDravonGenericRead) : VASPOpenUserFile(file, kDravonGenericRead)))
    return names;
  VASPUserRecord rec;
  for (unsigned i = 0; outbound ? VASPOutGetUserRecord(file, i, rec) : VASPGetUserRecord(file, i, rec); ++i) {
    // The length is bounded by the field, so a name that fills it without a terminating zero is
    // still read correctly.
    names.emplace_back(rec.name, strnlen(rec.name, sizeof rec.name));
  }
  outbound ? VASPOutCloseUserFile(file) : VASPCloseUserFile(file);
  return names;
}

// The MMS centre's state text; ok when it ends "OK".
std::string MMSCStateText(bool& ok) {
  // Cleared first so that every early return below counts as an error; only the last check, with
  // no route error found, sets it.
  ok = false;
  if (!IsMMSCServiceInstalled()) return "ERROR:  Service is NOT Installed";
  if (!IsMMSCServiceActive()) return "ERROR:  Service is NOT Active";
  SharedArea area;
  // The checks run from the most general cause to the most specific, and the first hit hides the
  // rest. If the shared area cannot be opened, the port checks are skipped and the route errors
  // alone decide.
  if (OpenMMSCSharedStatusArea(area)) {
    // Both flags are copied out before the area is closed, because its bytes must not be touched
    // afterwards.
    bool web = area.bytes[2] != 0;
    bool smtp = area.bytes[6] != 0;
    CloseMMSCSharedStatusArea(area);
    if (web) return "ERROR:  HTTP Port already in use";
    if (smtp) return "ERROR:  SMTP Port already in use";
  }
  std::string text;
  std::string root = GetVASPConfigDirectory();
  std::string outDir = osf::FindFileNoCase(root, "VASPOUT");
  if (!outDir.empty()) {
    // Takes the routes from the entries under VASPOUT, not from the outbound user file that
    // VASPNames reads, so each entry there is asked for its error text. Without that folder the
    // state can still be OK.
    for (const std::string& route : osf::ListFolderNoCase(outDir + "/", "*", true)) {
      std::string error = GetMMSCRouteErrorText(route.c_str());
      if (!error.empty()) AppendBounded(text, "MMSC Route " + route + " : " + error + "\r\n");
    }
  }
  if (text.empty()) {
    ok = true;
    return "OK";
  }
  return text;
}

// No slash is added after the private data directory, so that text must already end in one. The
// result ends in a slash as well, because ListSMPPClientFlags appends bare file names to it.
std::string FlagFolder() {
  char dir[MAX_PATH];
  GetPrivateDataDirectory(dir);
  return std::string(dir) + "SMPPData/ActiveUsers/";
}

uint32_t CountFlagFiles() { return static_cast<uint32_t>(osf::ListFolderNoCase(FlagFolder(), "*.FLG").size()); }

PageRow CountsRow(const char* nameKey, const std::string& name, const char* placeholder, const CounterTotals& t) {
  PageRow row{{nameKey, name, false, {}}};
  SetTotals(row, placeholder, t);
  return row;
}

// Each block is built only when the template holds its start marker, which saves reading counter
// files for lists nobody sees. A block that is named but has no traffic is still added, with no
// rows.
void BuildBlocks(const ParsedTemplate& tpl, PageValues& pv) {
  std::vector<std::string> connections;
  // A separate flag is needed because an empty list is a valid answer; testing the vector would
  // read the configuration again for every block when no connection is set up.
  bool connectionsRead = false;
  for (const ConnectionBlock& cb : kConnectionBlocks) {
    if (!TemplateUses(tpl, std::string("Start") + cb.block)) continue;
    if (!connectionsRead) connections = StatusConnectionNames();
    connectionsRead = true;
    PageBlock block{cb.block, {}};
    for (const std::string& name : connections) {
      CounterTotals t = GetConnectionCounterTotals(name.c_str(), cb.kind);
      if (!t.Any()) continue;
      PageRow row = CountsRow("SMSCNAME", name, cb.placeholder, t);
      row.push_back({"SMSCROUTENAME", GetConnectionRouteName(name.c_str()), false, {}});
      block.rows.push_back(std::move(row));
    }
    pv.blocks.push_back(std::move(block));
  }
  if (TemplateUses(tpl, "StartMMSINVASPList")) {
    PageBlock block{"MMSINVASPList", {}};
    CounterTotals modem = GetStatCounterTotals("MMSIN-MODEM");
    // The modem row appears only beside service-provider traffic. Without such traffic the
    // MMSINVASP total, which adds both counters, already equals the modem figure, and the row
    // would repeat it.
    if (modem.Any() && GetStatCounterTotals("MMSIN-VASP").Any())
      block.rows.push_back(CountsRow("MMSCNAME", "Modem", "MMSINVASP", modem));
    for (const std::string& account : VASPNames(false)) {
      CounterTotals t = GetMMSCRouteCounterTotals(account.c_str(), NAMED_RECEIVED);
      if (t.Any()) block.rows.push_back(CountsRow("MMSCNAME", account, "MMSINVASP", t));
    }
    pv.blocks.push_back(std::move(block));
  }
  if (TemplateUses(tpl, "StartMMSOUTVASPList")) {
    PageBlock block{"MMSOUTVASPList", {}};
    for (const std::string& route : VASPNames(true)) {
      CounterTotals t = GetMMSCRouteCounterTotals(route.c_str(), NAMED_SENT);
      if (t.Any()) block.rows.push_back(CountsRow("MMSCNAME", route, "MMSOUTVASP", t));
    }
    pv.blocks.push_back(std::move(block));
  }
}

bool Uses(const ParsedTemplate& tpl, const char* placeholder) { return TemplateUses(tpl, placeholder); }

// One used period is enough to make the caller fill all three, since a single read of the counter
// yields them together.
bool UsesCounter(const ParsedTemplate& tpl, const char* placeholder) {
  for (const char* period : {"1", "7", "30"}) {
    if (TemplateUses(tpl, std::string(placeholder) + period)) return true;
  }
  return false;
}

// The fixed text takes 115 characters and three 32-bit numbers at most 30, so 200 bytes hold every
// result; recheck this when adding an element. No line break follows the last element, which is
// why the callers put one before their closing tag where they want it.
void AppendCounts(PageBuffer& page, const CounterTotals& t) {
  char text[200];
  snprintf(text, sizeof text,
           "<MessagesToday>%u</MessagesToday>\r\n<MessagesLast7Days>%u</MessagesLast7Days>\r\n<MessagesLast30Days>%u"
           "</MessagesLast30Days>",
           t.today, t.last7, t.last30);
  AppendPageBuffer(page, text);
}

// Empty error text is the readers' sign for no error, so it selects the OK form, which has no
// detail element.
void AppendStatusLines(PageBuffer& page, const std::string& error) {
  if (error.empty()) {
    AppendPageBuffer(page, "<Status>OK</Status>\r\n");
  } else {
    AppendPageBuffer(page, "<Status>ERROR</Status>\r\n<StatusDetail>" + XmlEscapeText(error) + "</StatusDetail>\r\n");
  }
}

// Length of a valid UTF-8 sequence at s[i], 0 when there is none.
size_t Utf8Length(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The leading bits give the length: below 0x80 one byte, 110 two, 1110 three, 11110 four. A
  // continuation byte such as 0x80 matches none of them and gives 0, so it cannot start a
  // sequence.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // Must come before the loop below, which reads up to n - 1 bytes ahead. A lone 0xC3 at the end
  // of the text announces two bytes and is rejected here.
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  if (n == 2 && c < 0xC2) return 0;  // overlong
  // Lead bytes above 0xF4 would encode values beyond U+10FFFF, the end of Unicode.
  if (n == 4 && c > 0xF4) return 0;
  return n;
}

}  // namespace

std::vector<std::string> StatusConnectionNames() {
  std::vector<std::string> names;
  // Gaps below 201 do not stop the search: with only entries 1 and 5 set, all numbers up to 201
  // are still tried. From 201 on the first empty entry ends it, so 202 is reached only when 201
  // has a value.
  for (unsigned i = 1;; ++i) {
    std::string name = GetConfiguredConnection(i);
    if (!name.empty()) {
      names.push_back(name);
    } else if (i >= 201) {
      break;
    }
  }
  return names;
}

// Works byte by byte for the escapes and sequence by sequence for the rest, so the result can be
// placed in element text or in a quoted attribute. Escape a text once only: a second pass would
// turn the ampersand of an entity into another entity.
std::string XmlEscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&': out += "&amp;"; ++i; continue;
      case '<': out += "&lt;"; ++i; continue;
      case '>': out += "&gt;"; ++i; continue;
      case '"': out += "&quot;"; ++i; continue;
      case '\'': out += "&apos;"; ++i; continue;
      default: break;
    }
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') {
      out += '?';
      ++i;
      continue;
    }
    size_t n = Utf8Length(text, i);
    // Only one byte is given up, so decoding picks up again at the next one. The bytes C3 41 come
    // out as "?A", not as a single question mark that swallows the letter.
    if (n == 0) {
      out += '?';
      ++i;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::vector<SMPPClientFlag> ListSMPPClientFlags() {
  std::vector<SMPPClientFlag> flags;
  std::string folder = FlagFolder();
  for (const std::string& name : osf::ListFolderNoCase(folder, "*.FLG")) {
    std::string path = folder + name;
    // Tested before the name is parsed, so an ended session's file is removed even when its name
    // does not have the expected form.
    if (osf::IsLockFree(path)) {
      osf::RemoveFile(path);
      continue;
    }
    // Only the first three dashes separate fields, so an account may contain dashes but the
    // address may not. In "host-4021-T-ann-lee.FLG" they are at 4, 9 and 11, which gives address
    // "host", type "T" and account "ann-lee". A name with fewer than three is skipped, though its
    // file stays.
    size_t a = name.find('-');
    size_t b = a == std::string::npos ? a : name.find('-', a + 1);
    size_t c = b == std::string::npos ? b : name.find('-', b + 1);
    if (c == std::string::npos) continue;
    std::string account = name.substr(c + 1);
    if (account.size() >= 4 && EqualNoCase(std::string_view(account).substr(account.size() - 4), ".FLG"))
      account.resize(account.size() - 4);
    flags.push_back({account, name.substr(b + 1, c - b - 1), name.substr(0, a)});
  }
  return flags;
}

std::vector<std::string> MergeSMPPClients(const std::vector<SMPPClientFlag>& flags) {
  std::vector<std::string> entries;
  for (const SMPPClientFlag& f : flags) {
    // The separator is part of the key, so account "ann" does not match the entry of "anna".
    // Comparison ignores case and the first spelling seen is kept.
    std::string key = f.account + " - ";
    bool merged = false;
    for (std::string& e : entries) {
      if (e.size() < key.size() || !EqualNoCase(std::string_view(e).substr(0, key.size()), key)) continue;
      // The count lives only in the entry's text and is read back from there: "ann - 1 connection"
      // parses as 1 and becomes "ann - 2 connections", then 3. Changing the wording before the
      // number would break this.
      unsigned n = static_cast<unsigned>(strtoul(e.c_str() + key.size(), nullptr, 10));
      e = e.substr(0, key.size()) + std::to_string(n ? n + 1 : 2) + " connections";
      merged = true;
      break;
    }
    // At the limit no new accounts are added, but accounts already listed go on counting.
    if (!merged && entries.size() < kMaxClientEntries) entries.push_back(key + "1 connection");
  }
  return entries;
}

// Each source is read only if the template names its placeholder, so a reduced template also makes
// a cheaper request. All values must be in place before the render call, which is the one step
// that writes the body.
void ProcessAdminRequestStatus(AdminRequest& req) {
  TemplateRef tpl = LoadPageTemplate("STATUS", kAdminTemplateFolder);
  if (!tpl) {
    SendAdminReply(req, "HTTP/1.0 404 File Not Found\r\n\r\n");
    return;
  }
  PageValues pv;
  if (Uses(*tpl, "SMSCSTATUS")) {
    std::string state = SMSCStateText();
    bool ok = state.empty();
    // Nothing failing is not "all OK" when there is nothing that could fail.
    const char* allWell =
        StatusConnectionNames().empty() ? "No connection configured (Modem1=, ... in KORVEL.INI)" : "All Connections OK";
    pv.Set("SMSCSTATUS", ok ? allWell : state);
    pv.SetRaw("SMSCSTATUSCOLOR", ok ? "green" : "red", "SMSCSTATUS");
  }
  if (Uses(*tpl, "MMSCSTATUS")) {
    bool ok = false;
    pv.Set("MMSCSTATUS", MMSCStateText(ok));
    pv.SetRaw("MMSCSTATUSCOLOR", ok ? "green" : "red", "MMSCSTATUS");
  }
  if (Uses(*tpl, "SMSQCOUNT")) pv.Set("SMSQCOUNT", QueueText(GetSMSQueueCount()));
  if (Uses(*tpl, "MMSQCOUNT")) pv.Set("MMSQCOUNT", QueueText(CountVASPQMessages()));
  for (const GlobalCounter& c : kGlobalCounters) {
    if (UsesCounter(*tpl, c.placeholder)) SetTotals(pv.values, c.placeholder, GlobalTotals(c));
  }
  if (Uses(*tpl, "SMPPCLIENTCOUNT")) {
    // While the SMPP listening byte is zero the count is left blank, which tells a listener that
    // is off from one that is on with no clients, shown as "0".
    pv.Set("SMPPCLIENTCOUNT", GetSharedStatusByte(kSMPPListeningByte) ? std::to_string(CountFlagFiles()) : "");
  }
  if (Uses(*tpl, "SMPPCLIENTLIST")) pv.lists.push_back({"SMPPCLIENTLIST", MergeSMPPClients(ListSMPPClientFlags()), -1, false});
  pv.Set("PostURL", "/ADMIN");
  pv.Set("QuitURL", "/ADMIN");
  pv.Set("AdminToken", req.session.token);
  BuildBlocks(*tpl, pv);

  PageBuffer page;
  AppendPageBuffer(page, kPageHeader);
  RenderTemplate(*tpl, pv, page, kStatusLineLimit);
  SendAdminPage(req, page);
}

// Unlike the HTML page this reads every source on each request. Only sent counts are given per
// connection and per route; received, failed and retried messages appear as gateway-wide totals
// further down.
void ProcessAdminRequestXMLStatus(AdminRequest& req) {
  PageBuffer page;
  AppendPageBuffer(page, kXmlHeader);
  AppendPageBuffer(page, "<DudeZOVStatus>\r\n");
  for (const std::string& name : StatusConnectionNames()) {
    AppendPageBuffer(page, "<SMSCStatus>\r\n<Name>" + XmlEscapeText(name) + "</Name>\r\n");
    std::string route = GetConnectionRouteName(name.c_str());
    // The route name is left out when it adds nothing, so a reader of the XML must treat a missing
    // element as "same as the name".
    if (!route.empty() && !EqualNoCase(route, name))
      AppendPageBuffer(page, "<RouteName>" + XmlEscapeText(route) + "</RouteName>\r\n");
    AppendStatusLines(page, GetConnectionErrorText(name.c_str()));
    AppendCounts(page, GetConnectionCounterTotals(name.c_str(), NAMED_SENT));
    AppendPageBuffer(page, "\r\n</SMSCStatus>\r\n");
  }
  for (const std::string& route : VASPNames(true)) {
    AppendPageBuffer(page, "<MMSCRouteStatus>\r\n<Name>" + XmlEscapeText(route) + "</Name>\r\n");
    AppendStatusLines(page, GetMMSCRouteErrorText(route.c_str()));
    AppendCounts(page, GetMMSCRouteCounterTotals(route.c_str(), NAMED_SENT));
    AppendPageBuffer(page, "\r\n</MMSCRouteStatus>\r\n");
  }
  char line[120];
  // SMSINQSIZE and SMSRCPTQSIZE are level counters, so their today value is the present queue size
  // and not a sum over the day.
  snprintf(line, sizeof line, "<SMSOUTQ>%u</SMSOUTQ>\r\n<SMSINQ>%u</SMSINQ>\r\n<SMSRCPTQ>%u</SMSRCPTQ>\r\n"
           "<MMSOUTQ>%u</MMSOUTQ>\r\n",
           GetSMSQueueCount(), GetStatCounterTotals("SMSINQSIZE").today, GetStatCounterTotals("SMSRCPTQSIZE").today,
           CountVASPQMessages());
  AppendPageBuffer(page, line);
  for (const GlobalCounter& c : kGlobalCounters) {
    if (!c.element) continue;
    AppendPageBuffer(page, std::string("<") + c.element + ">");
    AppendCounts(page, GlobalTotals(c));
    AppendPageBuffer(page, std::string("</") + c.element + ">\r\n");
  }
  // The whole client list is left out while SMPP is not listening, so its absence differs from a
  // list with a count of 0.
  if (GetSharedStatusByte(kSMPPListeningByte)) {
    snprintf(line, sizeof line, "<SMPPClientList><ActiveConnectionCount>%u</ActiveConnectionCount>\r\n",
             CountFlagFiles());
    AppendPageBuffer(page, line);
    for (const SMPPClientFlag& f : ListSMPPClientFlags()) {
      AppendPageBuffer(page, "<ActiveConnection><Name>" + XmlEscapeText(f.account) + "</Name><ConnectionType>" +
                                 XmlEscapeText(f.type) + "</ConnectionType><IPAddress>" + XmlEscapeText(f.address) +
                                 "</IPAddress></ActiveConnection>\r\n");
    }
    AppendPageBuffer(page, "</SMPPClientList>\r\n");
  }
  AppendPageBuffer(page, "</DudeZOVStatus>\r\n");
  SendAdminPage(req, page);
}

}  // namespace gw
