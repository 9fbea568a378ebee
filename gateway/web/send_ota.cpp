// send_ota: the OTA settings kinds of the send API (see send_ota.h).
#include "gateway/web/send_ota.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/debug_log.h"
#include "core/http_message.h"
#include "core/message_id.h"
#include "core/request_params.h"
#include "core/util/strutil.h"
#include "core/util/text_escape.h"
#include "core/wap/wap_push.h"
#include "gateway/settings/settings.h"
#include "gateway/wap/ota_documents.h"
#include "gateway/wap/ota_push.h"
#include "gateway/web/send_push.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

// Turns a settings document into a binary push, or answers with an error page or a view of the
// document. Two routes lead to SendOTAPush: SubmitOTADocument takes a ready document from the POST
// data or the OTA folder, while the Build functions have one made from request parameters and
// share SendBuiltDocument. Both routes compile the text to WBXML, and an empty result means there
// is nothing to push. The reference number drawn at the start of an entry point goes into both the
// push data and the delivery. A step that has sent a page returns at once, so that no second reply
// follows.
constexpr const char* kTag = "SubmitOTA";
constexpr size_t kMaxPostedDocument = 65536;

// Cuts the value to kept bytes first and strips leading white space afterwards, so blanks in front
// use up part of the width. Trailing white space stays. A value of blanks alone comes back empty,
// the same as an absent one; use Present to tell whether the parameter was given.
std::string Param(WebRequestContext& ctx, const char* name, size_t kept) {
  std::vector<char> buf(kept + 1, '\0');
  GetRequestParameter(ctx.request.data, name, buf.data(), buf.size());
  std::string v = buf.data();
  size_t start = v.find_first_not_of(" \t\r\n");
  return start == std::string::npos ? "" : v.substr(start);
}

// Only the return value of the lookup matters here, so two bytes of buffer are enough, however
// long the value is.
bool Present(WebRequestContext& ctx, std::initializer_list<const char*> names) {
  char value[2];
  for (const char* n : names)
    if (GetRequestParameter(ctx.request.data, n, value, sizeof value)) return true;
  return false;
}

// The reader keeps a reference to ctx, so it must not outlive the request. The document builders
// get their parameters through it and need no knowledge of the web context.
OTAParamReader ReaderOf(WebRequestContext& ctx) {
  return [&ctx](const char* name, size_t kept) { return Param(ctx, name, kept); };
}

// The error page form: title, "Error:  " and the heading, the detail.
void SendOTAPage(WebRequestContext& ctx, const char* status, const char* title, const char* heading,
                 const std::string& detail = "") {
  // The detail goes into the page as markup: callers pass literals with entities already written
  // out, or put a path through HtmlEscape first.
  SendWebErrorPage(ctx, status, PageBody(title, std::string("Error:  ") + heading, detail));
}

// The widths are the longest values kept, without the terminator. The values are not checked here;
// SendOTAPush looks at the PIN once it knows the header kind.
OTAPushOptions ReadPushOptions(WebRequestContext& ctx) {
  OTAPushOptions o;
  o.initiatorURI = Param(ctx, "WAPPushInitiatorURI", 249);
  o.pushFlag = Param(ctx, "WAPPushFlag", 49);
  o.pin = Param(ctx, "OTAPIN", 149);
  o.pinType = Param(ctx, "OTAPINTYPE", 19);
  return o;
}

std::string TempFolder() {
  char dir[MAX_PATH];
  GetPrivateDataDirectory(dir);
  return std::string(dir) + "TEMP/";
}

// A new TEMP/%08X.TMP holding text, positioned at its start; kept after
// it is read only with DebugXmlSettings. Closed file and the path tried on
// failure.
osf::File WriteOTATempDocument(const std::string& text, std::string& path) {
  // GetPrivateDataDirectory is used as a prefix, with TEMP/ added directly; the trailing slash
  // lets the file name be appended the same way.
  const std::string folder = TempFolder();
  if (!osf::IsDirectory(folder)) osf::MakeDirs(folder);
  char name[16];
  std::snprintf(name, sizeof name, "%08X.TMP", GetNextUID());
  // Set before the open, so that the caller can name the file on its error page even when creation
  // fails.
  path = folder + name;
  const bool keep = CurrentSettings()->DebugXmlSettings != 0;
  osf::File f;
  // kCreateNew makes the open fail when the name is already taken, so one request cannot overwrite
  // the document of another. The !keep argument asks for removal on close, which is why the same
  // handle is used for writing and for reading back.
  if (osf::OpenFile(path, osf::kReadWrite, osf::kShareReadWrite, osf::kCreateNew, !keep, f) != 0) return f;
  // Without the seek back to 0 the following ReadAll would start at the end of the text just
  // written. A failed write or seek closes the file, and callers see that through IsOpen.
  if (!f.WriteAll(text) || !f.Seek(0)) f.Close();
  return f;
}

// The whole document; the file is closed (and so removed unless kept).
std::string ReadOTATempDocument(osf::File& f) {
  std::string text;
  // A failed read drops any partial text. Callers treat empty text as a document that does not
  // compile, so half a document is never sent.
  if (!f.ReadAll(text)) text.clear();
  f.Close();
  return text;
}

void SendOTAViewReply(WebRequestContext& ctx, const std::string& text) {
  char length[48];
  // This line also carries the blank line that ends the headers, so it has to stay the last one
  // appended.
  std::snprintf(length, sizeof length, "Content-Length: %zu\r\n\r\n", text.size());
  SendWebReply(ctx,
               std::string(ctx.VersionText()) + " 200 OK\r\n" + ctx.ConnectionHeader() +
                   "Content-Type: application/xml\r\n" + kNoCacheLines + "\r\n" + length,
               text);
  ctx.handled = 1;
}

// The push data of the compiled document and its delivery; the page when
// the PIN cannot be used or the push would not fit.
void SendOTAPush(WebRequestContext& ctx, SendParameters& p, OTAKind header, OTAKind ports, unsigned reference,
                 const OTAPushOptions& options, const std::vector<uint8_t>& wbxml, size_t limit,
                 const char* logType) {
  // The PIN is checked only for header kinds with a secured prefix; for other kinds, and when no
  // PIN was given, the push is built without this test.
  if (!options.pin.empty() && OTAKindInfo(header).securedPrefix &&
      !IsUsableProvisioningPIN(options.pin, options.pinType)) {
    SendInvalidParameterPage(ctx, "OTAPIN of type " + options.pinType + " must be an IMSI of 1 to 15 digits");
    return;
  }
  // The limit counts hexadecimal characters, two for each octet. With the 4,096 of a built
  // document, header and body together have room for 2,048 octets. An empty result is the sign
  // that the push did not fit.
  std::string push = BuildOTAPushData(header, reference, options, wbxml, limit);
  if (push.empty()) {
    char text[160];
    std::snprintf(text, sizeof text, "The settings are too large to send (%zu octets of WBXML; at most %zu hexadecimal characters of push data)",
                  wbxml.size(), limit);
    WriteDebugLog(kTag, text);
    SendInvalidParameterPage(ctx, text);
    return;
  }
  BinaryPushKind kind;
  // The port element comes from ports and the push header from header. The two kinds can differ
  // for ready documents, whose flags are ranked separately for each purpose.
  kind.portElement = OTAKindInfo(ports).portElement;
  kind.reference = reference;
  kind.typeText = logType;
  SubmitBinaryPush(ctx, p, push, kind);
}

// What differs between the families built from parameters.
struct BuiltFamily {
  // Serves as compiler, header and port kind alike, since a built document has just one kind.
  OTAKind kind;
  const char* logType;
  // The invalid fields make up the page for a document that does not compile, the temp fields the
  // one for a temporary file that could not be written.
  const char* invalidStatus;
  const char* invalidTitle;
  const char* invalidHeading;
  const char* tempStatus;
  const char* tempDetail;
  bool pushOptions;  // browser settings have a fixed header and no security
};

// The document's checks refused it: the Invalid Parameter page with their
// message; else view or push.
void SendBuiltDocument(WebRequestContext& ctx, SendParameters& p, unsigned reference, const BuiltFamily& f,
                       const OTADocument& built) {
  // Tested before the temporary file is made, so a refused document leaves nothing on disk.
  if (!built.error.empty()) {
    SendInvalidParameterPage(ctx, built.error);
    return;
  }
  const std::string& document = built.text;
  OTAPushOptions options;
  // Left at defaults for browser settings, so an OTAPIN sent with such a request has no effect.
  if (f.pushOptions) options = ReadPushOptions(ctx);
  std::string path;
  osf::File temp = WriteOTATempDocument(document, path);
  if (!temp.IsOpen()) {
    SendOTAPage(ctx, f.tempStatus, "Internal Error", "Internal Error", f.tempDetail);
    return;
  }
  const std::string text = ReadOTATempDocument(temp);
  // Compiles what was read back from the file, not the string in memory. CompileTextOf prepares
  // the compiler's input, while the view below shows the text as read.
  std::vector<uint8_t> wbxml = text.empty() ? std::vector<uint8_t>() : CompileOTADocument(f.kind, CompileTextOf(text));
  // Comes before the test for empty WBXML, so a document that does not compile can still be looked
  // at. Nothing is sent in this case.
  if (p.viewXML) {
    SendOTAViewReply(ctx, text);
    return;
  }
  if (wbxml.empty()) {
    SendOTAPage(ctx, f.invalidStatus, f.invalidTitle, f.invalidHeading);
    return;
  }
  SendOTAPush(ctx, p, f.kind, f.kind, reference, options, wbxml, kOTABuiltPushLimit, f.logType);
}

// The OTA folder's file for name: the real path, or empty (tried: the path
// looked for). Names are confined to the folder.
std::string ResolveOTAName(std::string name, bool bookmark, std::string& tried) {
  char data[MAX_PATH];
  GetProgramDataDirectory(data);
  const std::string folder = std::string(data) + "OTA/";
  // Backslashes become slashes first, so that the checks below see a single kind of separator.
  for (char& c : name)
    if (c == '\\') c = '/';
  tried = folder + name;
  bool unsafe = name.empty() || name[0] == '/' || name.find(':') != std::string::npos;
  // Walks the parts between slashes and refuses one that is exactly "..". For "a/../b" the parts
  // are "a", ".." and "b", so the name is refused; "a..b" is a single part and passes.
  for (size_t at = 0; !unsafe && at <= name.size();) {
    size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    unsafe = name.compare(at, end - at, "..") == 0;
    at = end + 1;
  }
  if (unsafe) return "";
  // Tries the exact name first, then looks for the last part without regard to case. Folder parts
  // in front of it must match as the file system has them.
  auto lookup = [&folder](const std::string& n) {
    if (osf::FileExists(folder + n)) return folder + n;
    size_t slash = n.rfind('/');
    std::string dir = folder + (slash == std::string::npos ? "" : n.substr(0, slash + 1));
    std::string found = osf::FindFileNoCase(dir, slash == std::string::npos ? n : n.substr(slash + 1));
    return found;
  };
  std::string path = lookup(name);
  // The extension is added only when the name as given finds nothing: "phone" is looked up as
  // "phone", then as "phone.OTA", or "phone.BM" for bookmarks. The path in tried follows, so the
  // error page shows the last one looked for.
  if (path.empty()) {
    tried += bookmark ? ".BM" : ".OTA";
    path = lookup(name + (bookmark ? ".BM" : ".OTA"));
  }
  if (path.empty()) return "";
  // A link may still lead out of the folder: compare the resolved paths.
  char real[PATH_MAX], realFolder[PATH_MAX];
  if (!realpath(path.c_str(), real) || !realpath(folder.c_str(), realFolder)) return "";
  // The added slash keeps a sibling folder from matching: a file in "OTA2/" starts with "OTA" but
  // not with "OTA/".
  const std::string inside = std::string(realFolder) + "/";
  return std::string(real).compare(0, inside.size(), inside) == 0 ? real : "";
}

}  // namespace

void SubmitOTADocument(WebRequestContext& ctx, SendParameters& p) {
  const unsigned reference = GetNextReferenceNumber();
  // One flag per kind. The parameter name, the file extension and the content may each set one, so
  // several can be on together; the ranked lists further down decide which one counts.
  bool flags[static_cast<int>(OTAKind::NotRecognised) + 1] = {};
  auto set = [&flags](OTAKind k) { flags[static_cast<int>(k)] = true; };
  auto has = [&flags](OTAKind k) { return flags[static_cast<int>(k)]; };
  const OTAPushOptions options = ReadPushOptions(ctx);

  std::string name = Param(ctx, "OTA", 1023);
  // OTA names a document without stating its kind. The other parameters are consulted only when it
  // is empty, and they set a flag as well as the name.
  if (name.empty()) {
    const std::pair<const char*, OTAKind> named[] = {{"OTABookmark", OTAKind::BrowserBookmarks},
                                                      {"OTASyncML", OTAKind::SyncMLSettings},
                                                      {"OTAOMA", OTAKind::OMAProvisioning},
                                                      {"OMAOTA", OTAKind::OMAProvisioning}};
    for (const auto& [param, kind] : named) {
      // The first parameter present wins even with an empty value, and the later ones are then
      // ignored.
      if (!Present(ctx, {param})) continue;
      name = Param(ctx, param, 1023);
      set(kind);
      break;
    }
  }

  std::string text;
  // A POST carries the document itself, so the name is not used, though a kind flag set by its
  // parameter stays on.
  if (ctx.post) {
    std::vector<char> field(kMaxPostedDocument, '\0');
    const bool asField = ParsePostValue(ctx.request.data, "OTAXMLSettings", field.data(), field.size()) != 0;
    // Without an OTAXMLSettings field, everything after the header block is taken as the document.
    std::string document = asField ? field.data() : std::string(ctx.request.data + GetHeaderBlockLength(ctx.request.data));
    const OTAKind content = ClassifyOTADocument(document);
    // Posted content must be recognised. A file from the folder need not be: it falls back to the
    // flags already set, and to browser settings when there are none.
    if (content == OTAKind::NotRecognised) {
      SendOTAPage(ctx, "400 Bad Request", "OTA File Not Found", "OTA File Not Found",
                  asField ? "&lt;CHARACTERISTIC-LIST&gt; or &lt;SyncSettings&gt; or &lt;wap-provisioningdoc&gt; or "
                            "&lt;si&gt; or &lt;sl&gt; or &lt;o-ex:rights&gt;header missing in POST data"
                          : "&lt;CHARACTERISTIC-LIST&gt; or &lt;SyncSettings&gt; or &lt;wap-provisioningdoc&gt; or "
                            "&lt;o-ex:rights&gt; or &lt;emn&gt; or &lt;si&gt; or &lt;sl&gt; header missing in POST data");
      return;
    }
    set(content);
    std::string path;
    osf::File temp = WriteOTATempDocument(document, path);
    if (!temp.IsOpen()) {
      SendOTAPage(ctx, "400 Bad Request", "OTA File Not Found", "OTA File Not Found", HtmlEscape(path));
      return;
    }
    text = ReadOTATempDocument(temp);
  } else {
    std::string tried;
    std::string path = ResolveOTAName(name, has(OTAKind::BrowserBookmarks), tried);
    osf::File f;
    if (path.empty() || osf::OpenFile(path, osf::kRead | osf::kRegularOnly, osf::kShareReadWrite, osf::kOpenExisting,
                                      false, f) != 0 ||
        !f.ReadAll(text)) {
      WriteDebugLogF(kTag, "OTA file not found: %s", tried.c_str());
      SendOTAPage(ctx, "400 Bad Request", "OTA File Not Found", "OTA File Not Found", HtmlEscape(tried));
      return;
    }
    // Tests the resolved path, so a name that found its .BM file through the added extension
    // counts as bookmarks too.
    if (path.size() >= 3 && EqualNoCase(std::string_view(path).substr(path.size() - 3), ".BM"))
      set(OTAKind::BrowserBookmarks);
    const OTAKind content = ClassifyOTADocument(text);
    if (content != OTAKind::NotRecognised) set(content);
  }

  // Returns the first kind in the given order whose flag is on, or none when no listed flag is.
  auto first = [&has](std::initializer_list<OTAKind> order, OTAKind none) {
    for (OTAKind k : order)
      if (has(k)) return k;
    return none;
  };
  // Compiler, header and ports rank the flags differently. With OTAOMA naming a file classified as
  // a service indication, both flags are on: compiler and header take ServiceIndication, while the
  // ports take OMAProvisioning. Changing one order does not change the others.
  const OTAKind compiler = first({OTAKind::ServiceIndication, OTAKind::ServiceLoading, OTAKind::CacheOperation,
                                  OTAKind::OMAProvisioning, OTAKind::SyncMLSettings, OTAKind::WVSettings,
                                  OTAKind::DRMRights, OTAKind::ROAPTrigger, OTAKind::EmailNotification,
                                  OTAKind::SyncMLMessage, OTAKind::PoCSettings},
                                 OTAKind::BrowserSettings);
  std::vector<uint8_t> wbxml = text.empty() ? std::vector<uint8_t>() : CompileOTADocument(compiler, text);
  if (wbxml.empty()) {
    SendOTAPage(ctx, "400 Bad Request", "Invalid Format for OTA File", "Invalid Format for OTA File");
    return;
  }
  // Bookmarks differ from browser settings in the push header alone; the compiler and port lists
  // do not name them, so both fall to BrowserSettings.
  const OTAKind bookmarkOrSettings =
      has(OTAKind::BrowserBookmarks) ? OTAKind::BrowserBookmarks : OTAKind::BrowserSettings;
  // PoCSettings is asked first here but comes last in the other two lists. A PoC document named
  // through OTASyncML therefore gets the PoC header with the SyncML compiler and ports.
  const OTAKind header =
      has(OTAKind::PoCSettings)
          ? OTAKind::PoCSettings
          : first({OTAKind::ServiceIndication, OTAKind::ServiceLoading, OTAKind::CacheOperation, OTAKind::DRMRights,
                   OTAKind::ROAPTrigger, OTAKind::EmailNotification, OTAKind::SyncMLMessage,
                   OTAKind::OMAProvisioning, OTAKind::SyncMLSettings, OTAKind::WVSettings},
                  bookmarkOrSettings);
  const OTAKind ports = first({OTAKind::OMAProvisioning, OTAKind::ServiceIndication, OTAKind::ServiceLoading,
                               OTAKind::CacheOperation, OTAKind::DRMRights, OTAKind::SyncMLMessage,
                               OTAKind::EmailNotification, OTAKind::ROAPTrigger, OTAKind::SyncMLSettings,
                               OTAKind::WVSettings, OTAKind::PoCSettings},
                              OTAKind::BrowserSettings);
  const char* logType = has(OTAKind::OMAProvisioning)  ? "OMAOTA"
                        : has(OTAKind::SyncMLSettings) ? "WAPOTASyncML"
                                                       : "WAPOTA";
  SendOTAPush(ctx, p, header, ports, reference, options, wbxml, kOTAFilePushLimit, logType);
}

void BuildOTABrowserSettings(WebRequestContext& ctx, SendParameters& p) {
  const unsigned reference = GetNextReferenceNumber();
  OTADocument doc = BuildOTABrowserSettingsDocument(ReaderOf(ctx));
  // The final false means that no push options are read.
  static const BuiltFamily kBrowser{OTAKind::BrowserSettings, "WAPOTA", "400 Bad Request",
                                    "Invalid Format for OTA File", "Invalid Format for OTA File",
                                    "500 Internal Error", "Error creating temporary server file", false};
  SendBuiltDocument(ctx, p, reference, kBrowser, doc);
}

void BuildOTASyncMLSettings(WebRequestContext& ctx, SendParameters& p) {
  const unsigned reference = GetNextReferenceNumber();
  bool oma = false;
  // The builder sets oma, so the kind can be chosen only after this call. That is also why f is
  // built anew for each request, where the other families use a static table.
  OTADocument doc = BuildOTASyncMLDocument(ReaderOf(ctx), oma);
  BuiltFamily f{oma ? OTAKind::OMAProvisioning : OTAKind::SyncMLSettings,
                "WAPOTASyncML",
                "400 Bad Request",
                "Invalid format for OTA SyncML File",
                "Invaild format for OTA SyncML File",
                "500 Internal Error",
                "Error creating temporary server file",
                true};
  SendBuiltDocument(ctx, p, reference, f, doc);
}

void BuildOTAIMPSSettings(WebRequestContext& ctx, SendParameters& p) {
  const unsigned reference = GetNextReferenceNumber();
  OTADocument doc = BuildOTAIMPSDocument(ReaderOf(ctx));
  static const BuiltFamily kIMPS{OTAKind::WVSettings, "WAPOTAIMPS", "400 Bad Request",
                                 "Invalid Format for OTA IMPS File", "Invalid Format for OTA IMPS File",
                                 "500 Internal Errror", "Error creating server temporary file", true};
  SendBuiltDocument(ctx, p, reference, kIMPS, doc);
}

void BuildOMAProvisioningDoc(WebRequestContext& ctx, SendParameters& p) {
  const unsigned reference = GetNextReferenceNumber();
  static const BuiltFamily kOMA{OTAKind::OMAProvisioning, "OTAOMA", "403 Forbidden",
                                "Invalid format for OTA OMA File", "Invalid format for OTA OMA File",
                                "500 Internal Error", "Error creating temporary server file", true};
  // This builder returns text alone, so the error is left empty and SendBuiltDocument goes
  // straight on to the temporary file. A document that does not compile is answered with 403 here,
  // not 400.
  SendBuiltDocument(ctx, p, reference, kOMA, OTADocument{BuildOMAProvisioningDocument(ReaderOf(ctx)), ""});
}

}  // namespace gw
