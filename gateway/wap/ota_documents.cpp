// ota_documents: settings documents from request parameters (see
// ota_documents.h).
#include "gateway/wap/ota_documents.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "core/ip_patterns.h"
#include "core/util/base64.h"
#include "core/util/strutil.h"
#include "core/util/text_escape.h"
#include "core/util/values.h"

namespace gw {

using namespace core;

namespace {

// Compares without regard to case. An empty value matches none of the lists used here, so callers
// test optional parameters for empty before they ask.
bool OneOf(const std::string& value, std::initializer_list<const char*> list) {
  for (const char* v : list)
    if (EqualNoCase(value, v)) return true;
  return false;
}

// The document as lines; every value is escaped (HtmlEscape).
struct Doc {
  // Grows in writing order; the builders hand it out as the finished document.
  std::string text;
  // Adds the line as it stands, without escaping. A caller that puts a request value into a line
  // must run it through HtmlEscape first, as the URL and MMSURL lines do.
  void Line(const std::string& line) { text += line + "\r\n"; }
  // <tag>value</tag>
  void Element(const char* tag, const std::string& value) {
    Line(std::string("<") + tag + ">" + HtmlEscape(value) + "</" + tag + ">");
  }
  // Leaves the whole element out when the value is empty; Element would write an empty pair of
  // tags.
  void ElementIf(const char* tag, const std::string& value) {
    if (!value.empty()) Element(tag, value);
  }
  // Browser settings: <PARM NAME="n" VALUE="v"/>
  void PARM(const char* name, const std::string& value) {
    Line(std::string("<PARM NAME=\"") + name + "\" VALUE=\"" + HtmlEscape(value) + "\"/>");
  }
  // Provisioning: <parm name="n" value="v"/>
  void parm(const char* name, const std::string& value) {
    Line(std::string("<parm name=\"") + name + "\" value=\"" + HtmlEscape(value) + "\"/>");
  }
  void parmIf(const char* name, const std::string& value) {
    if (!value.empty()) parm(name, value);
  }
  // Nesting is not tracked: each Open needs its own Close on the same path, or the document ends
  // up unbalanced.
  void Open(const char* type) { Line(std::string("<characteristic type=\"") + type + "\">"); }
  void Close() { Line("</characteristic>"); }
};

// "BASIC" -> "1", "DIGEST" -> "2"; other schemes as given.
std::string AuthScheme(const std::string& s) {
  if (EqualNoCase(s, "BASIC")) return "1";
  if (EqualNoCase(s, "DIGEST")) return "2";
  // An empty scheme stays empty, which makes SyncAuth leave AuthScheme out.
  return s;
}

std::string Base64(const std::string& s) { return Base64EncodeString(s.c_str()); }

// The check runs on a NUL-terminated copy, so the caller's string cannot be changed by it.
bool IsDottedIPv4(const std::string& s) {
  std::vector<char> buf(s.begin(), s.end());
  buf.push_back('\0');
  return IsValidIPAddress(buf.data()) != 0;
}

}  // namespace

// Doubles every dollar sign and leaves all other characters alone: "a$b" becomes "a$$b". Running
// it twice would double them again, so a document must pass through once only.
std::string CompileTextOf(const std::string& document) {
  std::string out;
  out.reserve(document.size());
  for (char c : document) {
    out += c;
    if (c == '$') out += '$';
  }
  return out;
}

// Works in three steps: read all parameters, check them, then fill defaults and write the lines.
// On a failed check only error is set and text stays empty, so the caller has to look at error
// first.
OTADocument BuildOTABrowserSettingsDocument(const OTAParamReader& get) {
  OTADocument d;
  const std::string bearer = get("OTA_BEARER", 49), proxy = get("OTA_PROXY", 49);
  std::string port = get("OTA_PORT", 49);
  const std::string pppLogin = get("OTA_PPP_LOGINTYPE", 49), proxyType = get("OTA_PROXY_TYPE", 49);
  const std::string proxyName = get("OTA_PROXY_AUTHNAME", 49), proxySecret = get("OTA_PROXY_AUTHSECRET", 49);
  const std::string proxyLogin = get("OTA_PROXY_LOGINTYPE", 49), dial = get("OTA_CSD_DIALSTRING", 49);
  const std::string callType = get("OTA_CSD_CALLTYPE", 49), callSpeed = get("OTA_CSD_CALLSPEED", 49);
  const std::string smsc = get("OTA_SMS_SMSC_ADDRESS", 49), ussd = get("OTA_USSD_SERVICE_CODE", 49);
  const std::string apn = get("OTA_GPRS_ACCESSPOINTNAME", 49), pppAuth = get("OTA_PPP_AUTHTYPE", 49);
  const std::string pppName = get("OTA_PPP_AUTHNAME", 49), pppSecret = get("OTA_PPP_AUTHSECRET", 49);
  std::string isp = get("OTA_ISP_NAME", 49);
  const std::string url = get("OTA_URL", 99), mmsUrl = get("OTA_MMSURL", 99), name = get("OTA_NAME", 49);
  std::string bookmarkName = get("OTA_BOOKMARK_NAME", 49), bookmarkUrl = get("OTA_BOOKMARK_URL", 99);
  const std::string id = get("OTA_ID", 49);

  // Only these two bearers require the proxy to be a dotted IPv4 address. For GSM/SMS, GSM/USSD
  // and IS-136/CSD the proxy text is taken as given.
  const bool ipBearer = OneOf(bearer, {"GSM/CSD", "GPRS"});
  const auto invalid = [](const char* key, const std::string& v) { return "Invalid value for " + std::string(key) + ":  " + v; };
  // The chain stops at the first failure, so one message is reported even when several values are
  // bad. Optional parameters are checked only when they are not empty.
  if (bearer.empty()) {
    d.error = "OTA_BEARER parameter missing";
  } else if (!OneOf(bearer, {"GSM/CSD", "GPRS", "GSM/SMS", "GSM/USSD", "IS-136/CSD"})) {
    d.error = invalid("OTA_BEARER", bearer);
  } else if (name.empty()) {
    d.error = "OTA_NAME parameter missing";
  } else if (ipBearer && !proxy.empty() && !IsDottedIPv4(proxy)) {
    d.error = "OTA_PROXY (" + proxy + ") is not a valid IP address";
  } else if (!pppAuth.empty() && !OneOf(pppAuth, {"PAP", "CHAP", "MS-CHAP"})) {
    d.error = invalid("OTA_PPP_AUTHTYPE", pppAuth);
  } else if (!pppLogin.empty() && !OneOf(pppLogin, {"AUTOMATIC", "MANUAL"})) {
    d.error = invalid("OTA_PPP_LOGINTYPE", pppLogin);
  } else if (!proxyLogin.empty() && !OneOf(proxyLogin, {"AUTOMATIC", "MANUAL"})) {
    d.error = invalid("OTA_PROXY_LOGINTYPE", proxyLogin);
  } else if (!port.empty() && std::strtoul(port.c_str(), nullptr, 10) == 0) {
    // strtoul gives 0 both for "0" and for text without a leading number such as "abc", so both
    // are refused here. An empty port is no error and gets its default below.
    d.error = invalid("OTA_PORT", port);
  } else if (!callType.empty() && !OneOf(callType, {"ANALOGUE", "ISDN"})) {
    d.error = invalid("OTA_CSD_CALLTYPE", callType);
  } else if (!callSpeed.empty() &&
             !OneOf(callSpeed, {"AUTO", "9600", "14400", "19200", "28800", "38400", "43200", "57600"})) {
    d.error = invalid("OTA_CSD_CALLSPEED", callSpeed);
  }
  if (!d.error.empty()) return d;

  // The defaults come after the checks: name is known to be non-empty by now, so ISP_NAME always
  // gets a value.
  if (isp.empty()) isp = name;
  if (port.empty()) port = "9201";
  // The start page also becomes the bookmark, unless it is the same address as the MMS one. An
  // empty mmsUrl counts as different. Each half is filled separately, so a bookmark name from the
  // request is kept while its URL comes from OTA_URL.
  if (!url.empty() && !EqualNoCase(mmsUrl, url)) {
    if (bookmarkName.empty()) bookmarkName = name;
    if (bookmarkUrl.empty()) bookmarkUrl = url;
  }
  Doc doc;
  doc.Line("<CHARACTERISTIC-LIST>");
  doc.Line("<CHARACTERISTIC TYPE=\"ADDRESS\">");
  doc.PARM("BEARER", bearer);
  if (!proxy.empty()) doc.PARM("PROXY", proxy);
  doc.PARM("PORT", port);
  // After the check above the value can only be AUTOMATIC or MANUAL, so in effect only MANUAL is
  // written.
  if (!pppLogin.empty() && !EqualNoCase(pppLogin, "AUTOMATIC")) doc.PARM("PPP_LOGINTYPE", pppLogin);
  // The table fixes the order in which the PARM lines appear. It holds pointers to the local
  // strings, which outlive the loop.
  const std::pair<const char*, const std::string*> middle[] = {
      {"PROXY_TYPE", &proxyType}, {"PROXY_AUTHNAME", &proxyName}, {"PROXY_AUTHSECRET", &proxySecret}};
  for (const auto& [key, value] : middle)
    if (!value->empty()) doc.PARM(key, *value);
  // AUTOMATIC is left out here too, but only while there is no proxy name or secret; with either
  // of them the login type is written whatever it is.
  if (!proxyLogin.empty() && (!EqualNoCase(proxyLogin, "AUTOMATIC") || !proxyName.empty() || !proxySecret.empty()))
    doc.PARM("PROXY_LOGINTYPE", proxyLogin);
  const std::pair<const char*, const std::string*> rest[] = {
      {"CSD_DIALSTRING", &dial},      {"CSD_CALLTYPE", &callType},         {"CSD_CALLSPEED", &callSpeed},
      {"SMS_SMSC_ADDRESS", &smsc},    {"USSD_SERVICE_CODE", &ussd},        {"GPRS_ACCESSPOINTNAME", &apn},
      {"PPP_AUTHTYPE", &pppAuth},     {"PPP_AUTHNAME", &pppName},          {"PPP_AUTHSECRET", &pppSecret}};
  for (const auto& [key, value] : rest)
    if (!value->empty()) doc.PARM(key, *value);
  doc.PARM("ISP_NAME", isp);
  doc.Line("</CHARACTERISTIC>");
  // The value sits in an attribute of the CHARACTERISTIC itself, which PARM cannot write, so it is
  // escaped by hand.
  if (!url.empty()) doc.Line("<CHARACTERISTIC TYPE=\"URL\" VALUE=\"" + HtmlEscape(url) + "\"/>");
  if (!mmsUrl.empty()) doc.Line("<CHARACTERISTIC TYPE=\"MMSURL\" VALUE=\"" + HtmlEscape(mmsUrl) + "\"/>");
  doc.Line("<CHARACTERISTIC TYPE=\"NAME\">");
  doc.PARM("NAME", name);
  doc.Line("</CHARACTERISTIC>");
  // Needs both halves, so a bookmark name without any URL writes nothing. A bookmark that points
  // to the MMS address is dropped, even when the request named it explicitly.
  if (!bookmarkName.empty() && !bookmarkUrl.empty() && !EqualNoCase(bookmarkUrl, mmsUrl)) {
    doc.Line("<CHARACTERISTIC TYPE=\"BOOKMARK\">");
    doc.PARM("NAME", bookmarkName);
    doc.PARM("URL", bookmarkUrl);
    doc.Line("</CHARACTERISTIC>");
  }
  if (!id.empty()) {
    doc.Line("<CHARACTERISTIC TYPE=\"ID\">");
    doc.PARM("NAME", id);
    doc.Line("</CHARACTERISTIC>");
  }
  doc.Line("</CHARACTERISTIC-LIST>");
  d.text = std::move(doc.text);
  return d;
}

namespace {

// One database of the SyncML settings. key builds the parameter names; name and type are the
// fallbacks for dbName and ctType; the strings are filled from the request. An empty uri means the
// database is not wanted.
struct SyncDatabase {
  const char* key;  // CONTACTS, CALENDAR, TASK, NOTES
  const char* name;
  const char* type;
  std::string uri, ctType, ctVer, dbName, user, password, scheme;
};

// Content types not named here get "1.0", which includes the text/x-vcalendar default of the
// calendar and task databases.
std::string DefaultCTVer(const std::string& type) {
  if (EqualNoCase(type, "text/x-vcard")) return "2.1";
  if (EqualNoCase(type, "text/vcard")) return "3.0";
  if (EqualNoCase(type, "text/calendar")) return "2.0";
  return "1.0";
}

// <Auth> with an optional level, scheme, user name and base64 password.
void SyncAuth(Doc& doc, const char* level, const std::string& scheme, const std::string& user,
              const std::string& password) {
  doc.Line("<Auth>");
  // A null level leaves AuthLevel out. The level is a literal from the code and needs no escaping.
  if (level) doc.Line(std::string("<AuthLevel>") + level + "</AuthLevel>");
  doc.ElementIf("AuthScheme", scheme);
  // Written even when empty; both callers therefore ask for a non-empty user before they call.
  doc.Element("Username", user);
  if (!password.empty()) doc.Element("Cred", Base64(password));
  doc.Line("</Auth>");
}

}  // namespace

// Writes one of two formats from the same parameters: a provisioning document when the type is
// OMA, else SyncSettings. oma is set before the checks, so it is valid on an error return as well.
// As in the browser builder, an error leaves text empty.
OTADocument BuildOTASyncMLDocument(const OTAParamReader& get, bool& oma) {
  OTADocument d;
  oma = EqualNoCase(get("OTASYNCML_TYPE", 49), "OMA");
  std::string name = get("OTASYNCML_NAME", 49);
  std::string host = get("OTASYNCML_HOSTADDR", 149);
  const std::string port = get("OTASYNCML_PORT", 19);
  // The order matters: the code below uses index 0 and 1 for the URI check and the OMA resources,
  // and index 2 for the task suffix. A new entry belongs at the end.
  SyncDatabase dbs[] = {{"CONTACTS", "Contacts", "text/x-vcard", {}, {}, {}, {}, {}, {}, {}},
                        {"CALENDAR", "Calendar", "text/x-vcalendar", {}, {}, {}, {}, {}, {}, {}},
                        {"TASK", "Task", "text/x-vcalendar", {}, {}, {}, {}, {}, {}, {}},
                        {"NOTES", "Notes", "text/plain", {}, {}, {}, {}, {}, {}, {}}};
  for (SyncDatabase& db : dbs) {
    // Gives for example "OTASYNCML_CONTACTS_", to which "URI" or "CTTYPE" is added.
    const std::string p = std::string("OTASYNCML_") + db.key + "_";
    db.uri = get((p + "URI").c_str(), 99);
    db.ctType = get((p + "CTTYPE").c_str(), 49);
    db.ctVer = get((p + "CTVER").c_str(), 49);
    db.dbName = get((p + "NAME").c_str(), 49);
    db.user = get((p + "USERNAME").c_str(), 49);
    db.password = get((p + "PASSWORD").c_str(), 49);
    db.scheme = AuthScheme(get((p + "AUTHSCHEME").c_str(), 49));
  }
  // Keys and tags run in parallel with conref, so all three must keep the same order. Index 1,
  // REFID, is also the TO-NAPID of the OMA form.
  const char* conrefKeys[] = {"CONTYPE", "REFID", "BEARER", "ADDRTYPE", "ADDR"};
  const char* conrefTags[] = {"ConType", "RefID", "Bearer", "AddrType", "Addr"};
  std::string conref[5];
  bool anyConref = false;
  for (int i = 0; i < 5; ++i) {
    conref[i] = get((std::string("OTASYNCML_CONREF_") + conrefKeys[i]).c_str(), 49);
    // Remembers whether one of the five is present, so that no empty ConRef element is written.
    anyConref = anyConref || !conref[i].empty();
  }
  // Credentials per level, where level is the number written as AuthLevel. The OMA form takes only
  // the first entry, SERVER, so that one must stay in front.
  struct Level {
    const char* key;
    const char* level;
    std::string user, password, scheme;
  } levels[] = {{"SERVER", "1", {}, {}, {}}, {"HTTP", "2", {}, {}, {}}, {"OBEX", "3", {}, {}, {}}};
  for (Level& l : levels) {
    const std::string p = std::string("OTASYNCML_") + l.key + "_";
    l.user = get((p + "USERNAME").c_str(), 49);
    l.password = get((p + "PASSWORD").c_str(), 49);
    l.scheme = AuthScheme(get((p + "AUTHSCHEME").c_str(), 49));
  }

  if (host.empty()) {
    d.error = "OTASYNCML_HOSTADDR parameter required";
    return d;
  }
  // A task or notes URI alone is not enough; contacts or calendar has to be there.
  if (dbs[0].uri.empty() && dbs[1].uri.empty()) {
    d.error = "OTASYNCML_CONTACTS_URI or OTASYNCML_CALENDAR_URI parameter required";
    return d;
  }
  if (name.empty()) name = "SyncML Settings";
  if (!StartsWithNoCase(host.c_str(), "http://") && !StartsWithNoCase(host.c_str(), "https://")) host = "http://" + host;
  for (SyncDatabase& db : dbs) {
    // The type must be filled before the version, which is derived from it: contacts without a
    // type become text/x-vcard and get 2.1, while a requested text/vcard gets 3.0. Notes get 1.0
    // whatever their type is.
    if (db.dbName.empty()) db.dbName = db.name;
    if (db.ctType.empty()) db.ctType = db.type;
    if (db.ctVer.empty()) db.ctVer = std::string(db.key) == "NOTES" ? "1.0" : DefaultCTVer(db.ctType);
  }

  Doc doc;
  if (oma) {
    doc.Line("<wap-provisioningdoc>");
    doc.Open("APPLICATION");
    doc.parm("APPID", "w5");
    // The connection reference is optional; without a REFID the application names no access point.
    doc.parmIf("TO-NAPID", conref[1]);
    doc.parm("NAME", name);
    doc.parm("ADDR", host);
    // Only contacts and calendar go into this format; task and notes URIs are ignored here.
    for (int i = 0; i < 2; ++i) {
      if (dbs[i].uri.empty()) continue;
      doc.Open("RESOURCE");
      doc.parm("URI", dbs[i].uri);
      doc.parmIf("NAME", dbs[i].dbName);
      doc.parmIf("AACCEPT", dbs[i].ctType);
      doc.Close();
    }
    // The HTTP and OBEX credentials and those of the single databases have no place in this format
    // and are dropped. A password without a user is dropped too.
    if (!levels[0].user.empty()) {
      doc.Open("APPAUTH");
      doc.parm("AAUTHNAME", levels[0].user);
      doc.parmIf("AAUTHSECRET", levels[0].password);
      doc.Close();
    }
    doc.Close();
    doc.Line("</wap-provisioningdoc>");
  } else {
    // A reference, so that the changed URI is seen by the loop over dbs below.
    SyncDatabase& task = dbs[2];
    if (!task.uri.empty() && !FindStringNoCase(task.uri.c_str(), "?TODO")) task.uri += "?TODO";
    doc.Line("<SyncSettings>");
    doc.Line("<Version>1.0</Version>");
    doc.Element("HostAddr", host);
    doc.ElementIf("Port", port);
    for (const SyncDatabase& db : dbs) {
      if (db.uri.empty()) continue;
      doc.Line("<RemoteDB>");
      doc.ElementIf("CTType", db.ctType);
      doc.ElementIf("CTVer", db.ctVer);
      doc.ElementIf("URI", db.uri);
      doc.ElementIf("Name", db.dbName);
      // Credentials of a single database carry no AuthLevel, unlike those of the three levels
      // further down.
      if (!db.user.empty()) SyncAuth(doc, nullptr, db.scheme, db.user, db.password);
      doc.Line("</RemoteDB>");
    }
    doc.Element("Name", name);
    // Each level with a user gets its own Auth element, in the order 1, 2, 3; a password or scheme
    // without a user is ignored.
    for (const Level& l : levels)
      if (!l.user.empty()) SyncAuth(doc, l.level, l.scheme, l.user, l.password);
    if (anyConref) {
      doc.Line("<ConRef>");
      for (int i = 0; i < 5; ++i) doc.ElementIf(conrefTags[i], conref[i]);
      doc.Line("</ConRef>");
    }
    doc.Line("</SyncSettings>");
  }
  d.text = std::move(doc.text);
  return d;
}

// Only the host address is required. The other parameters are optional, and the settings name
// falls back to a fixed text.
OTADocument BuildOTAIMPSDocument(const OTAParamReader& get) {
  OTADocument d;
  std::string name = get("OTAIMPS_NAME", 49);
  const std::string host = get("OTAIMPS_HOSTADDR", 149), user = get("OTAIMPS_USERNAME", 49);
  const std::string password = get("OTAIMPS_PASSWORD", 49), connref = get("OTAIMPS_CONNREF", 49);
  if (name.empty()) name = "IM Settings";
  if (host.empty()) {
    d.error = "OTAIMPS_HOSTADDR parameter required";
    return d;
  }
  Doc doc;
  doc.Line("<WVSettings>");
  doc.Line("<WVOTAVersion>1.0</WVOTAVersion>");
  doc.Line("<WVCommon>");
  doc.Element("WVSettingsName", name);
  doc.ElementIf("WVRefName", connref);
  doc.Line("<WVSupportedVersion>1.0</WVSupportedVersion>");
  doc.Line("<WVSupportedVersion>1.1</WVSupportedVersion>");
  // The password counts only together with a user; alone it is left out.
  if (!user.empty()) {
    doc.Element("WVUserID", user);
    doc.ElementIf("WVPassword", password);
  }
  doc.Line("<WVPreferredProtocol/>");
  doc.Line("</WVCommon>");
  doc.Line("<WVHTTP>");
  // Written as given: unlike the SyncML builder, this one adds no scheme to the host.
  doc.Element("WVSAPURI", host);
  doc.Line("<WVSAPFourWaySupported>T</WVSAPFourWaySupported>");
  doc.Line("</WVHTTP>");
  doc.Line("</WVSettings>");
  d.text = std::move(doc.text);
  return d;
}

// Reads everything, derives missing values, writes the access point and proxy, then one
// APPLICATION per service that points back to them. There is no error result: a group that lacks
// its key value is left out, so with no parameters only the outer element remains.
std::string BuildOMAProvisioningDocument(const OTAParamReader& get) {
  const std::string bootstrap = get("OTAOMA_BOOTSTRAP_NAME", 49);
  std::string napName = get("OTAOMA_NAPDEF_NAME", 49), napId = get("OTAOMA_NAPDEF_NAPID", 49);
  const std::string bearer = get("OTAOMA_NAPDEF_BEARER", 49), napAddress = get("OTAOMA_NAPDEF_NAP-ADDRESS", 49);
  std::string napAddrType = get("OTAOMA_NAPDEF_NAP-ADDRTYPE", 49);
  const std::string callType = get("OTAOMA_NAPDEF_CALLTYPE", 49), linkSpeed = get("OTAOMA_NAPDEF_LINKSPEED", 49);
  const std::string authType = get("OTAOMA_NAPDEF_NAPAUTHINFO_AUTHTYPE", 49);
  const std::string authName = get("OTAOMA_NAPDEF_NAPAUTHINFO_AUTHNAME", 49);
  const std::string authSecret = get("OTAOMA_NAPDEF_NAPAUTHINFO_AUTHSECRET", 49);
  std::string pxName = get("OTAOMA_PXLOGICAL_NAME", 49), proxyId = get("OTAOMA_PXLOGICAL_PROXY-ID", 49);
  const std::string startPage = get("OTAOMA_PXLOGICAL_STARTPAGE", 99);
  std::string physId = get("OTAOMA_PXLOGICAL_PXPHYSICAL_PHYSICAL-PROXY-ID", 49);
  std::string pxAddr = get("OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR", 49);
  std::string pxAddrType = get("OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDRTYPE", 49);
  std::string portNbr = get("OTAOMA_PXLOGICAL_PXPHYSICAL_PORT_PORTNBR", 49);
  std::string service = get("OTAOMA_PXLOGICAL_PXPHYSICAL_PORT_SERVICE", 49);
  const std::string pxAuthType = get("OTAOMA_PXLOGICAL_PXAUTHINFO_PXAUTHTYPE", 49);
  const std::string pxAuthId = get("OTAOMA_PXLOGICAL_PXAUTHINFO_PXAUTH-ID", 49);
  const std::string pxAuthPw = get("OTAOMA_PXLOGICAL_PXAUTHINFO_PXAUTH-PW", 49);
  const std::string mmscUrl = get("OTAOMA_MMSCURL", 99);
  const std::string impsHost = get("OTAOMA_IMPS_HOSTADDR", 249), impsUser = get("OTAOMA_IMPS_USERNAME", 49);
  const std::string impsPassword = get("OTAOMA_IMPS_PASSWORD", 49);
  const std::string syncHost = get("OTAOMA_SYNCML_HOSTADDR", 249), syncName = get("OTAOMA_SYNCML_AAUTHNAME", 49);
  const std::string syncSecret = get("OTAOMA_SYNCML_AAUTHSECRET", 49);
  // accept is the fallback for aaccept. As with the SyncML databases, an empty uri leaves the
  // resource out.
  struct Resource {
    const char* key;
    const char* accept;
    std::string uri, name, aaccept;
  } resources[] = {{"CONTACTS", "text/x-vcard", {}, {}, {}},
                   {"CALENDAR", "text/x-vcalendar", {}, {}, {}},
                   {"NOTES", "text/plain", {}, {}, {}}};
  for (Resource& r : resources) {
    const std::string p = std::string("OTAOMA_SYNCML_") + r.key + "_";
    r.uri = get((p + "URI").c_str(), 99);
    r.name = get((p + "NAME").c_str(), 49);
    r.aaccept = get((p + "AACCEPT").c_str(), 99);
    if (r.aaccept.empty()) r.aaccept = r.accept;
  }
  const std::string emailAppId = get("OTAOMA_EMAIL_APPID", 19), emailName = get("OTAOMA_EMAIL_AAUTHNAME", 49);
  const std::string emailSecret = get("OTAOMA_EMAIL_AAUTHSECRET", 49), from = get("OTAOMA_EMAIL_FROM", 99);
  const std::string inAddr = get("OTAOMA_EMAIL_INADDR", 99), inPort = get("OTAOMA_EMAIL_INADDR_PORTNBR", 19);
  std::string outAddr = get("OTAOMA_EMAIL_OUTADDR", 99), outPort = get("OTAOMA_EMAIL_OUTADDR_PORTNBR", 19);
  const std::string smtpAuth = get("OTAOMA_EMAIL_SMTPAUTH", 19), startTls = get("OTAOMA_EMAIL_STARTTLS", 19);
  const std::string displayName = get("OTAOMA_EMAIL_DISPLAY_NAME", 99);
  std::string inEncrypt = get("OTAOMA_EMAIL_INADDR_ENCRYPT", 49), outEncrypt = get("OTAOMA_EMAIL_OUTADDR_ENCRYPT", 49);
  const std::string inAuth = get("OTAOMA_EMAIL_INADDR_AUTH", 49);
  std::string outAuth = get("OTAOMA_EMAIL_OUTADDR_AUTH", 49);

  // The derivations, in their order.
  if (IsTrueValue(startTls.c_str())) {
    // The general switch only fills gaps; an encryption value given for one direction wins.
    if (inEncrypt.empty()) inEncrypt = "STARTTLS";
    if (outEncrypt.empty()) outEncrypt = "STARTTLS";
  }
  // Only the outgoing side gets a default login type; inAuth stays as given.
  if (IsTrueValue(smtpAuth.c_str()) && outAuth.empty()) outAuth = "LOGIN";
  // The names feed each other, so the order counts: the access point takes the bootstrap name,
  // else the proxy name, and then the proxy name falls back to the result. With only a bootstrap
  // name "My Net", both become "My Net".
  if (napName.empty()) napName = !bootstrap.empty() ? bootstrap : pxName;
  if (pxName.empty()) pxName = napName;
  // Builds the id from the final name: "My Net" gives "My_Net_NAPID". An id from the request keeps
  // its spaces. Even without any name the result is "_NAPID", so napId is never empty after this.
  if (napId.empty()) {
    napId = napName;
    for (char& c : napId)
      if (c == ' ') c = '_';
    napId += "_NAPID";
  }
  if (pxAddrType.empty()) {
    // One character other than a digit or a dot makes the address a name: "proxy1" is ALPHA. An
    // empty address comes out as IPV4, which does no harm, since no proxy is written then.
    bool alpha = false;
    for (char c : pxAddr) alpha = alpha || !((c >= '0' && c <= '9') || c == '.');
    pxAddrType = alpha ? "ALPHA" : "IPV4";
  }
  if (napAddrType.empty()) {
    // For other bearers the type stays empty and NAP-ADDRTYPE is left out.
    if (EqualNoCase(bearer, "GSM-GPRS")) napAddrType = "APN";
    if (EqualNoCase(bearer, "GSM-CSD")) napAddrType = "E164";
  }
  // The literal text "(blank)" asks for a proxy entry with an empty address. pxAddr keeps the
  // marker, so the tests for a non-empty address below still see a proxy; it is replaced only when
  // PXADDR is written.
  const bool blankProxy = EqualNoCase(pxAddr, "(blank)");
  if (blankProxy) {
    // Overrides the type derived above, and also one given in the request.
    pxAddrType = "ALPHA";
    // The four WSP ports are dropped together with their service, so PORT disappears. Another
    // port, such as 8080, is kept.
    if (OneOf(portNbr, {"9200", "9201", "9202", "9203"})) portNbr.clear(), service.clear();
  }
  // Has to follow the blank-proxy step, which would otherwise find a service derived from a port
  // it removes. A given service wins, and an unknown port such as 8080 leaves the service empty.
  if (service.empty() && !portNbr.empty()) {
    static const char* const kServices[][2] = {
        {"9200", "CL-WSP"}, {"9201", "CO-WSP"}, {"9202", "CL-SEC-WSP"}, {"9203", "CO-SEC-WSP"}};
    for (const auto& s : kServices)
      if (portNbr == s[0]) service = s[1];
  }
  const std::string toNapId = napId;
  // Unlike the derived napId, these ids keep the spaces of the name: "My Net_Proxy".
  if (proxyId.empty()) proxyId = napName + "_Proxy";
  if (physId.empty()) physId = napName + "_PhProxy";

  // The access point address decides about the whole network part: without it neither NAPDEF nor
  // PXLOGICAL is written, even when a proxy address was given.
  const bool accessPoint = !napAddress.empty();
  const bool withProxy = accessPoint && !pxAddr.empty();
  Doc doc;
  doc.Line("<wap-provisioningdoc>");
  if (!bootstrap.empty()) {
    doc.Open("BOOTSTRAP");
    doc.parm("NAME", bootstrap);
    // Named only when the PXLOGICAL with this id follows, so the reference cannot point to
    // nothing.
    if (withProxy) doc.parmIf("PROXY-ID", proxyId);
    doc.Close();
  }
  if (accessPoint) {
    doc.Open("NAPDEF");
    doc.parmIf("NAME", napName);
    doc.parmIf("NAPID", napId);
    doc.parmIf("BEARER", bearer);
    doc.parmIf("NAP-ADDRESS", napAddress);
    doc.parmIf("NAP-ADDRTYPE", napAddrType);
    doc.parmIf("CALLTYPE", callType);
    doc.parmIf("LINKSPEED", linkSpeed);
    // This parm has no value attribute, so it is written as a plain line. It marks an access point
    // used without a real proxy.
    if (pxAddr.empty() || blankProxy) doc.Line("<parm name=\"INTERNET\"/>");
    // A name or a secret alone is enough; a lone AUTHTYPE writes nothing.
    if (!authName.empty() || !authSecret.empty()) {
      doc.Open("NAPAUTHINFO");
      doc.parm("AUTHTYPE", authType.empty() ? "PAP" : authType);
      doc.parmIf("AUTHNAME", authName);
      doc.parmIf("AUTHSECRET", authSecret);
      doc.Close();
    }
    doc.Close();
  }
  if (withProxy) {
    doc.Open("PXLOGICAL");
    doc.parmIf("NAME", pxName);
    doc.parmIf("PROXY-ID", proxyId);
    doc.parmIf("STARTPAGE", startPage);
    // Same rule as for NAPAUTHINFO: a type alone is not enough, and a missing type gets a default.
    if (!pxAuthId.empty() || !pxAuthPw.empty()) {
      doc.Open("PXAUTHINFO");
      doc.parm("PXAUTH-TYPE", pxAuthType.empty() ? "HTTP-BASIC" : pxAuthType);
      doc.parmIf("PXAUTH-ID", pxAuthId);
      doc.parmIf("PXAUTH-PW", pxAuthPw);
      doc.Close();
    }
    doc.Open("PXPHYSICAL");
    doc.parmIf("PHYSICAL-PROXY-ID", physId);
    // Uses parm and not parmIf because a blank proxy must still have its PXADDR, with an empty
    // value.
    doc.parm("PXADDR", blankProxy ? "" : pxAddr);
    doc.parmIf("PXADDRTYPE", pxAddrType);
    doc.parmIf("TO-NAPID", toNapId);
    if (!portNbr.empty() || !service.empty()) {
      doc.Open("PORT");
      doc.parmIf("PORTNBR", portNbr);
      doc.parmIf("SERVICE", service);
      doc.Close();
    }
    // Closes PXPHYSICAL, then the PXLOGICAL around it.
    doc.Close();
    doc.Close();
  }
  // Without a NAPDEF the derived id would refer to an entry that does not exist, so the
  // applications name INTERNET instead. Clearing the proxy makes target choose the access point.
  // This must come after the network part and before the first application.
  if (!accessPoint) {
    napId = "INTERNET";
    proxyId.clear();
    pxAddr.clear();
  }
  // Writes the one reference an application has to its connection: the proxy when there is one,
  // else the access point. It captures by reference and so sees the changes made just above. A
  // blank proxy counts as a proxy here.
  const auto target = [&] {
    if (!pxAddr.empty() && !proxyId.empty()) {
      doc.parm("TO-PROXY", proxyId);
    } else if (!napId.empty()) {
      doc.parm("TO-NAPID", napId);
    }
  };
  // Independent of the STARTPAGE in PXLOGICAL: the application is written even when there is no
  // access point, and then points to INTERNET.
  if (!startPage.empty()) {
    doc.Open("APPLICATION");
    doc.parm("APPID", "w2");
    doc.parmIf("NAME", bootstrap);
    target();
    doc.Open("RESOURCE");
    doc.parmIf("NAME", bootstrap);
    doc.parm("URI", startPage);
    doc.Line("<parm name=\"STARTPAGE\"/>");
    doc.Close();
    doc.Close();
  }
  if (!mmscUrl.empty()) {
    doc.Open("APPLICATION");
    doc.parm("APPID", "w4");
    doc.parmIf("NAME", bootstrap);
    target();
    doc.parm("ADDR", mmscUrl);
    doc.Close();
  }
  if (!impsHost.empty()) {
    doc.Open("APPLICATION");
    doc.parm("APPID", "wA");
    target();
    doc.parmIf("NAME", bootstrap);
    doc.parm("ADDR", impsHost);
    // The credentials hang on the user name; a password alone is ignored.
    if (!impsUser.empty()) {
      doc.Open("APPAUTH");
      doc.parm("AAUTHLEVEL", "APPSRV");
      doc.parm("AAUTHNAME", impsUser);
      doc.parmIf("AAUTHSECRET", impsPassword);
      doc.Close();
    }
    doc.Close();
  }
  if (!syncHost.empty()) {
    doc.Open("APPLICATION");
    doc.parm("APPID", "w5");
    target();
    doc.parmIf("NAME", bootstrap);
    doc.parm("ADDR", syncHost);
    for (const Resource& r : resources) {
      // A name or content type without a URI does not make a resource.
      if (r.uri.empty()) continue;
      doc.Open("RESOURCE");
      doc.parm("URI", r.uri);
      doc.parmIf("NAME", r.name);
      // Never empty, since the reading loop put the fallback in.
      doc.parm("AACCEPT", r.aaccept);
      doc.Close();
    }
    if (!syncName.empty()) {
      doc.Open("APPAUTH");
      doc.parm("AAUTHNAME", syncName);
      doc.parmIf("AAUTHSECRET", syncSecret);
      doc.Close();
    }
    doc.Close();
  }
  // Missing or non-numeric text gives 0, which turns the mail part off.
  const unsigned appId = static_cast<unsigned>(std::strtoul(emailAppId.c_str(), nullptr, 10));
  // All four values are needed; if one is missing, neither the outgoing nor the incoming
  // application is written.
  if (appId != 0 && !emailName.empty() && !from.empty() && !inAddr.empty()) {
    // One server address can serve both directions.
    if (outAddr.empty()) outAddr = inAddr;
    unsigned outNumber = static_cast<unsigned>(std::strtoul(outPort.c_str(), nullptr, 10));
    if (outNumber == 0) outNumber = 25;
    unsigned inNumber = static_cast<unsigned>(std::strtoul(inPort.c_str(), nullptr, 10));
    // The incoming application id doubles as its default port: id 143 without a port gives port
    // 143.
    if (inNumber == 0) inNumber = appId;
    // Both mail applications carry the same PROVIDER-ID, so they must take it from this one value.
    const std::string provider = bootstrap.empty() ? from : bootstrap;
    // APPADDR with its PORT; SERVICE STARTTLS, or the port of the TLS
    // service (tlsPort, when there is one) for another yes value.
    const auto appAddr = [&doc](const std::string& addr, unsigned port, const std::string& encrypt,
                                const char* tlsPort) {
      doc.Open("APPADDR");
      doc.parm("ADDR", addr);
      doc.Open("PORT");
      doc.parm("PORTNBR", std::to_string(port));
      // Tested by name before the yes values. Without encryption, or with an empty tlsPort, PORT
      // holds only its number.
      if (EqualNoCase(encrypt, "STARTTLS")) {
        doc.parm("SERVICE", "STARTTLS");
      } else if (IsTrueValue(encrypt.c_str()) && tlsPort[0]) {
        doc.parm("SERVICE", tlsPort);
      }
      doc.Close();
      doc.Close();
    };
    // Adds the mail credentials to the APPAUTH that the caller has opened; an empty type is left
    // out.
    const auto auth = [&](const std::string& type) {
      doc.parmIf("AAUTHTYPE", type);
      doc.parmIf("AAUTHNAME", emailName);
      doc.parmIf("AAUTHSECRET", emailSecret);
    };

    doc.Open("APPLICATION");
    doc.parm("APPID", "25");
    doc.parm("PROVIDER-ID", provider);
    doc.parm("NAME", from);
    // Names the access point directly, not through target, so mail does not go by way of the proxy
    // even when one is defined.
    doc.parm("TO-NAPID", napId);
    doc.parmIf("DISPLAY-NAME", displayName);
    doc.parm("FROM", from);
    appAddr(outAddr, outNumber, outEncrypt, "465");
    // Without a login type the outgoing server gets no credentials at all, while the incoming
    // APPAUTH below is always written.
    if (!outAuth.empty()) {
      doc.Open("APPAUTH");
      auth(outAuth);
      doc.Close();
    }
    doc.Close();

    doc.Open("APPLICATION");
    doc.parm("APPID", std::to_string(appId));
    doc.parm("PROVIDER-ID", provider);
    doc.parm("NAME", from);
    doc.parm("TO-NAPID", napId);
    // The TLS service follows the application id, not the port: id 110 gives 995 and 143 gives 993
    // when encryption is a yes value. Other ids get no such SERVICE, though STARTTLS still works
    // for them.
    appAddr(inAddr, inNumber, inEncrypt, emailAppId == "110" ? "995" : emailAppId == "143" ? "993" : "");
    doc.Open("APPAUTH");
    auth(inAuth);
    doc.Close();
    doc.Close();
  }
  doc.Line("</wap-provisioningdoc>");
  return doc.text;
}

}  // namespace gw
