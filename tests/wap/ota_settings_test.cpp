// OTA settings: documents built from request parameters (the derivations
// of OMA provisioning, the checks and conditions of browser settings,
// SyncML and IMPS), the recognition of posted documents, the network PIN
// key and the push data of each kind with its limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "../core_wap/wap_helpers.h"
#include "core/wap/wap_push.h"
#include "gateway/wap/ota_documents.h"
#include "gateway/wap/ota_push.h"

using namespace gw;

namespace {

using Params = std::map<std::string, std::string>;

// The returned reader holds a reference to the map, not a copy. A map built inside the call lives
// only to the end of that full expression, so such a reader must be used up there and not stored.
// A missing parameter reads as an empty string, and a longer value is cut to its first kept
// characters.
OTAParamReader Reader(const Params& params) {
  return [&params](const char* name, size_t kept) {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second.substr(0, kept);
  };
}

// The CRLF makes the match reach the end of a line, while anything may stand before it, such as an
// indent.
bool Has(const std::string& doc, const std::string& line) { return doc.find(line + "\r\n") != std::string::npos; }

// The value goes in without escaping, so expected values must be free of characters that XML would
// escape.
std::string P(const char* name, const char* value) {
  return std::string("<parm name=\"") + name + "\" value=\"" + value + "\"/>";
}

// The two lists are matched differently: each entry of present must end a line, while an entry of
// absent must not occur anywhere in the text, not even inside a longer word or value.
struct DocCase {
  const char* name;
  Params params;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

class OTASettingsTest : public WapHomeTest {};

}  // namespace

TEST_F(OTASettingsTest, OMAProvisioningDerivations) {
  const Params isp = {{"OTAOMA_NAPDEF_NAME", "My ISP"},
                      {"OTAOMA_NAPDEF_BEARER", "GSM-GPRS"},
                      {"OTAOMA_NAPDEF_NAP-ADDRESS", "internet"}};
  // Inserting into a map leaves existing keys alone, so a case's own parameters win over the
  // shared ones.
  auto with = [&isp](Params more) {
    more.insert(isp.begin(), isp.end());
    return more;
  };
  const Params email = {{"OTAOMA_EMAIL_APPID", "143"},
                        {"OTAOMA_EMAIL_AAUTHNAME", "ann"},
                        {"OTAOMA_EMAIL_FROM", "ann@example.com"},
                        {"OTAOMA_EMAIL_INADDR", "imap.example.com"}};
  // As in the helper above, a key the case already gives is kept and the e-mail values only fill
  // the gaps.
  auto mail = [&email](Params more) {
    for (const auto& kv : email) more.insert(kv);
    return more;
  };
  // The NAPID is the access point name with its space made an underscore, while both proxy ids
  // keep the space. The INTERNET parameter goes once a real proxy address is given; "(blank)"
  // counts as an empty address of type ALPHA and loses its port. For incoming mail, encryption
  // leaves the port at 143 or 110 and changes only SERVICE, to 993 or 995; STARTTLS takes the
  // place of 993.
  const std::vector<DocCase> cases = {
      {"access point only",
       isp,
       {P("NAPID", "My_ISP_NAPID"), P("NAP-ADDRTYPE", "APN"), "<parm name=\"INTERNET\"/>"},
       {"PXLOGICAL", "BOOTSTRAP"}},
      {"with a proxy",
       with({{"OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR", "192.0.2.1"},
             {"OTAOMA_PXLOGICAL_PXPHYSICAL_PORT_PORTNBR", "9201"},
             {"OTAOMA_MMSCURL", "http://mms.example/"}}),
       {P("NAME", "My ISP"), P("PROXY-ID", "My ISP_Proxy"), P("PHYSICAL-PROXY-ID", "My ISP_PhProxy"),
        P("PXADDRTYPE", "IPV4"), P("TO-NAPID", "My_ISP_NAPID"), P("PORTNBR", "9201"), P("SERVICE", "CO-WSP"),
        P("TO-PROXY", "My ISP_Proxy")},
       {"<parm name=\"INTERNET\"/>"}},
      {"blank proxy",
       with({{"OTAOMA_PXLOGICAL_PXPHYSICAL_PXADDR", "(blank)"},
             {"OTAOMA_PXLOGICAL_PXPHYSICAL_PORT_PORTNBR", "9201"}}),
       {P("PXADDR", ""), P("PXADDRTYPE", "ALPHA"), "<parm name=\"INTERNET\"/>"},
       {"<characteristic type=\"PORT\">"}},
      {"bootstrap and MMS only",
       {{"OTAOMA_BOOTSTRAP_NAME", "Op"}, {"OTAOMA_MMSCURL", "http://mms.example/"}},
       {P("NAME", "Op"), P("APPID", "w4"), P("TO-NAPID", "INTERNET")},
       {"NAPDEF", "TO-PROXY"}},
      {"proxy name without address",
       with({{"OTAOMA_PXLOGICAL_NAME", "Px"}, {"OTAOMA_MMSCURL", "http://m/"}}),
       {P("TO-NAPID", "My_ISP_NAPID")},
       {"PXLOGICAL", "TO-PROXY"}},
      {"IMAP with encryption",
       mail({{"OTAOMA_EMAIL_INADDR_ENCRYPT", "yes"}}),
       {P("APPID", "143"), P("PORTNBR", "143"), P("SERVICE", "993"), P("APPID", "25"), P("PORTNBR", "25")},
       {}},
      {"POP3 with encryption",
       {{"OTAOMA_EMAIL_APPID", "110"},
        {"OTAOMA_EMAIL_AAUTHNAME", "ann"},
        {"OTAOMA_EMAIL_FROM", "ann@example.com"},
        {"OTAOMA_EMAIL_INADDR", "pop.example.com"},
        {"OTAOMA_EMAIL_INADDR_ENCRYPT", "yes"}},
       {P("PORTNBR", "110"), P("SERVICE", "995")},
       {}},
      {"no sender, no e-mail",
       {{"OTAOMA_EMAIL_APPID", "143"}, {"OTAOMA_EMAIL_AAUTHNAME", "ann"}, {"OTAOMA_EMAIL_INADDR", "i"}},
       {},
       {"APPLICATION"}},
      {"STARTTLS and SMTP login",
       mail({{"OTAOMA_EMAIL_STARTTLS", "Yes"}, {"OTAOMA_EMAIL_SMTPAUTH", "1"}}),
       {P("SERVICE", "STARTTLS"), P("AAUTHTYPE", "LOGIN")},
       {P("SERVICE", "993")}},
      {"SMTP over TLS",
       mail({{"OTAOMA_EMAIL_OUTADDR_ENCRYPT", "yes"}}),
       {P("SERVICE", "465")},
       {}},
  };
  for (const DocCase& c : cases) {
    std::string doc = BuildOMAProvisioningDocument(Reader(c.params));
    for (const std::string& line : c.present) EXPECT_TRUE(Has(doc, line)) << c.name << ": " << line << "\n" << doc;
    for (const std::string& word : c.absent) EXPECT_EQ(doc.find(word), std::string::npos) << c.name << ": " << word;
    // Each text must also compile to something, which catches a document that has the right lines
    // but that the compiler refuses. This holds for the case without an e-mail account too.
    EXPECT_FALSE(CompileOTADocument(OTAKind::OMAProvisioning, CompileTextOf(doc)).empty()) << c.name;
  }
  // Both e-mail applications carry SERVICE STARTTLS.
  std::string tls = BuildOMAProvisioningDocument(Reader(mail({{"OTAOMA_EMAIL_STARTTLS", "Yes"}})));
  // The first and the last occurrence differ only if the text is there at least twice. If it were
  // missing, both searches would give npos and the check would fail as well.
  EXPECT_NE(tls.find(P("SERVICE", "STARTTLS")), tls.rfind(P("SERVICE", "STARTTLS")));
}

TEST_F(OTASettingsTest, BrowserSettingsChecksAndConditions) {
  const Params base = {{"OTA_BEARER", "gprs"}, {"OTA_NAME", "Test"}};
  auto with = [&base](Params more) {
    more.insert(base.begin(), base.end());
    return more;
  };
  // Each case has a single fault, so the result does not depend on the order of the checks.
  // Messages are compared exactly, including the two spaces before a refused value.
  const struct {
    Params params;
    const char* error;
  } refused[] = {
      {{{"OTA_NAME", "T"}, {"OTA_URL", "http://a"}}, "OTA_BEARER parameter missing"},
      {{{"OTA_BEARER", "WIFI"}, {"OTA_NAME", "T"}}, "Invalid value for OTA_BEARER:  WIFI"},
      {{{"OTA_BEARER", "GPRS"}}, "OTA_NAME parameter missing"},
      {with({{"OTA_PROXY", "host.example"}}), "OTA_PROXY (host.example) is not a valid IP address"},
      {with({{"OTA_PPP_AUTHTYPE", "EAP"}}), "Invalid value for OTA_PPP_AUTHTYPE:  EAP"},
      {with({{"OTA_PPP_LOGINTYPE", "x"}}), "Invalid value for OTA_PPP_LOGINTYPE:  x"},
      {with({{"OTA_PROXY_LOGINTYPE", "x"}}), "Invalid value for OTA_PROXY_LOGINTYPE:  x"},
      {with({{"OTA_PORT", "0"}}), "Invalid value for OTA_PORT:  0"},
      {with({{"OTA_PORT", "abc"}}), "Invalid value for OTA_PORT:  abc"},
      {with({{"OTA_CSD_CALLTYPE", "x"}}), "Invalid value for OTA_CSD_CALLTYPE:  x"},
      {with({{"OTA_CSD_CALLSPEED", "1200"}}), "Invalid value for OTA_CSD_CALLSPEED:  1200"},
  };
  for (const auto& c : refused) EXPECT_EQ(BuildOTABrowserSettingsDocument(Reader(c.params)).error, c.error);
  // A host name as proxy is fine for a bearer that is not IP.
  EXPECT_EQ(BuildOTABrowserSettingsDocument(
                Reader({{"OTA_BEARER", "GSM/SMS"}, {"OTA_NAME", "T"}, {"OTA_PROXY", "host.example"}}))
                .error,
            "");

  // The counterpart of P for browser settings, whose element and attribute names are in capitals;
  // the search is case-sensitive, so P would not match here.
  auto parm = [](const char* n, const char* v) { return std::string("<PARM NAME=\"") + n + "\" VALUE=\"" + v + "\"/>"; };
  // The bearer is accepted in small letters and written as given, a missing port becomes 9201, and
  // the name serves as ISP name too. An AUTOMATIC login is left out for PPP, but for the proxy it
  // is written when a login name comes with it. A URL that matches the MMS URL in all but letter
  // case gives no bookmark.
  const std::vector<DocCase> cases = {
      {"defaults", base, {parm("BEARER", "gprs"), parm("PORT", "9201"), parm("ISP_NAME", "Test")},
       {"BOOKMARK", "PPP_LOGINTYPE"}},
      {"automatic PPP login", with({{"OTA_PPP_LOGINTYPE", "AUTOMATIC"}}), {}, {"PPP_LOGINTYPE"}},
      {"manual PPP login", with({{"OTA_PPP_LOGINTYPE", "MANUAL"}}), {parm("PPP_LOGINTYPE", "MANUAL")}, {}},
      {"automatic proxy login with a name",
       with({{"OTA_PROXY_LOGINTYPE", "AUTOMATIC"}, {"OTA_PROXY_AUTHNAME", "n"}}),
       {parm("PROXY_LOGINTYPE", "AUTOMATIC")},
       {}},
      {"automatic proxy login alone", with({{"OTA_PROXY_LOGINTYPE", "AUTOMATIC"}}), {}, {"PROXY_LOGINTYPE"}},
      {"URL equal to the MMS URL", with({{"OTA_URL", "http://m"}, {"OTA_MMSURL", "HTTP://M"}}), {}, {"BOOKMARK"}},
      {"URL gives a bookmark",
       with({{"OTA_URL", "http://w"}}),
       {"<CHARACTERISTIC TYPE=\"BOOKMARK\">", parm("NAME", "Test"), parm("URL", "http://w")},
       {}},
      {"ID", with({{"OTA_ID", "x1"}}), {"<CHARACTERISTIC TYPE=\"ID\">", parm("NAME", "x1")}, {}},
  };
  for (const DocCase& c : cases) {
    OTADocument d = BuildOTABrowserSettingsDocument(Reader(c.params));
    // A refused case ends the whole test here, so the later checks do not run on a document that
    // was not built.
    ASSERT_EQ(d.error, "") << c.name;
    for (const std::string& line : c.present) EXPECT_TRUE(Has(d.text, line)) << c.name << ": " << line << "\n" << d.text;
    for (const std::string& word : c.absent) EXPECT_EQ(d.text.find(word), std::string::npos) << c.name << ": " << word;
    EXPECT_FALSE(CompileOTADocument(OTAKind::BrowserSettings, CompileTextOf(d.text)).empty()) << c.name;
  }
}

TEST_F(OTASettingsTest, SyncMLAndIMPSDocuments) {
  // The builder reports through this flag which of two document forms it produced, and the caller
  // picks the kind for compiling from it.
  bool oma = false;
  EXPECT_EQ(BuildOTASyncMLDocument(Reader({{"OTASYNCML_CALENDAR_URI", "c"}}), oma).error,
            "OTASYNCML_HOSTADDR parameter required");
  EXPECT_EQ(BuildOTASyncMLDocument(Reader({{"OTASYNCML_HOSTADDR", "h"}}), oma).error,
            "OTASYNCML_CONTACTS_URI or OTASYNCML_CALENDAR_URI parameter required");

  const Params full = {{"OTASYNCML_HOSTADDR", "HTTPS://sync.example"},
                       {"OTASYNCML_CONTACTS_URI", "card"},
                       {"OTASYNCML_CONTACTS_CTTYPE", "text/vcard"},
                       {"OTASYNCML_CONTACTS_USERNAME", "u"},
                       {"OTASYNCML_CONTACTS_PASSWORD", "pw1"},
                       {"OTASYNCML_CONTACTS_AUTHSCHEME", "digest"},
                       {"OTASYNCML_TASK_URI", "todo"},
                       {"OTASYNCML_NOTES_URI", "notes?todo"},
                       {"OTASYNCML_SERVER_USERNAME", "su"},
                       {"OTASYNCML_SERVER_PASSWORD", "spw"},
                       {"OTASYNCML_SERVER_AUTHSCHEME", "3"}};
  OTADocument d = BuildOTASyncMLDocument(Reader(full), oma);
  ASSERT_EQ(d.error, "");
  EXPECT_FALSE(oma);
  for (const char* line : {"<HostAddr>HTTPS://sync.example</HostAddr>", "<CTVer>3.0</CTVer>",
                           "<AuthScheme>2</AuthScheme>", "<Cred>cHcx</Cred>", "<URI>todo?TODO</URI>",
                           "<URI>notes?todo</URI>", "<AuthLevel>1</AuthLevel>", "<AuthScheme>3</AuthScheme>",
                           "<Name>SyncML Settings</Name>"})
    EXPECT_TRUE(Has(d.text, line)) << line << "\n" << d.text;
  EXPECT_FALSE(CompileOTADocument(OTAKind::SyncMLSettings, CompileTextOf(d.text)).empty());

  // The type oma turns the same parameters into a provisioning document. It has one login, taken
  // from the server's name and password, so the contacts password and the task and notes addresses
  // must not show up in it.
  Params asOMA = full;
  asOMA["OTASYNCML_TYPE"] = "oma";
  d = BuildOTASyncMLDocument(Reader(asOMA), oma);
  EXPECT_TRUE(oma);
  for (const std::string& line : {P("APPID", "w5"), P("ADDR", "HTTPS://sync.example"), P("AAUTHNAME", "su"),
                                  P("AAUTHSECRET", "spw"), P("AACCEPT", "text/vcard")})
    EXPECT_TRUE(Has(d.text, line)) << line << "\n" << d.text;
  for (const char* word : {"todo", "notes", "pw1", "CTVER"}) EXPECT_EQ(d.text.find(word), std::string::npos) << word;
  // The kind now has to be OMAProvisioning, in step with the flag being true.
  EXPECT_FALSE(CompileOTADocument(OTAKind::OMAProvisioning, CompileTextOf(d.text)).empty());

  EXPECT_EQ(BuildOTAIMPSDocument(Reader({{"OTAIMPS_NAME", "x"}})).error, "OTAIMPS_HOSTADDR parameter required");
  // A password without a user name is dropped, so neither element appears, and the missing name is
  // filled with a default.
  d = BuildOTAIMPSDocument(Reader({{"OTAIMPS_HOSTADDR", "http://im/"}, {"OTAIMPS_PASSWORD", "p"}}));
  EXPECT_TRUE(Has(d.text, "<WVSettingsName>IM Settings</WVSettingsName>")) << d.text;
  EXPECT_EQ(d.text.find("WVUserID"), std::string::npos);
  EXPECT_EQ(d.text.find("WVPassword"), std::string::npos);
  EXPECT_FALSE(CompileOTADocument(OTAKind::WVSettings, CompileTextOf(d.text)).empty());
}

// A value can neither add markup nor become a WBXML variable: the text is
// escaped for XML and the compiler reads a doubled '$' as one.
TEST_F(OTASettingsTest, ValuesStayValues) {
  // The name holds the five characters that XML escapes plus a '$'. In the document text the '$'
  // is still single; CompileTextOf prepares it for the compiler.
  OTADocument d = BuildOTABrowserSettingsDocument(Reader({{"OTA_BEARER", "GSM/SMS"}, {"OTA_NAME", "a\"b<c&d$e'f>"}}));
  EXPECT_TRUE(Has(d.text, "<PARM NAME=\"NAME\" VALUE=\"a&quot;b&lt;c&amp;d$e&#39;f&gt;\"/>")) << d.text;
  Octets escaped = CompileOTADocument(OTAKind::BrowserSettings, CompileTextOf(d.text));
  OTADocument plain = BuildOTABrowserSettingsDocument(Reader({{"OTA_BEARER", "GSM/SMS"}, {"OTA_NAME", "abcdef"}}));
  Octets ordinary = CompileOTADocument(OTAKind::BrowserSettings, CompileTextOf(plain.text));
  // The same document but for the value's octets.
  const std::string shown = "a\"b<c&d$e'f>";
  // Finding the raw value in the compiled octets shows that the entities were turned back into
  // characters and that the '$' came out single.
  auto at = std::search(escaped.begin(), escaped.end(), shown.begin(), shown.end());
  EXPECT_NE(at, escaped.end());
  // The name is also the ISP name: two values of 12 octets instead of 6.
  EXPECT_EQ(escaped.size(), ordinary.size() + 2 * (shown.size() - 6));
  // Ordinary values compile as they did.
  EXPECT_EQ(CompileTextOf(plain.text), plain.text);
}

// Fragments are enough, as several cases have no closing tag. In the first case the outer
// characteristic-list decides although an si element follows. A bare characteristic is recognised
// only through the w-nokia-poc-group value, and without it the result is NotRecognised, the same
// as for empty text.
TEST_F(OTASettingsTest, ClassifyPostedDocuments) {
  const struct {
    const char* text;
    OTAKind kind;
  } cases[] = {
      {"<characteristic-list><si></si>", OTAKind::BrowserSettings},
      {"<SYNCSETTINGS>", OTAKind::SyncMLSettings},
      {"<WVSettings>", OTAKind::WVSettings},
      {"<SI><indication/></SI>", OTAKind::ServiceIndication},
      {"<sl href='x'/>", OTAKind::ServiceLoading},
      {"<co>", OTAKind::CacheOperation},
      {"<wap-provisioningdoc version=\"1.1\">", OTAKind::OMAProvisioning},
      {"<o-ex:rights xmlns:o-ex='x'>", OTAKind::DRMRights},
      {"<roap:roapTrigger xmlns:roap='x'>", OTAKind::ROAPTrigger},
      {"<emn mailbox='x'/>", OTAKind::EmailNotification},
      {"<SyncML>", OTAKind::SyncMLMessage},
      {"<characteristic type='APPLICATION'><parm name='APPID' value='w-nokia-poc-group'/>", OTAKind::PoCSettings},
      {"<characteristic type='APPLICATION'>", OTAKind::NotRecognised},
      {"", OTAKind::NotRecognised},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyOTADocument(c.text), c.kind) << c.text;
}

TEST_F(OTASettingsTest, NetworkPINKeys) {
  // 15 digits: byte 0 holds 9 and the first digit, then two digits a byte.
  EXPECT_EQ(Octets(Bytes(EncodeIMSIKey("234150123456789"))), Hex("29 43 51 10 32 54 76 98"));
  // 14 digits: byte 0 holds 1, the last byte F above the last digit.
  EXPECT_EQ(Octets(Bytes(EncodeIMSIKey("23415012345678"))), Hex("21 43 51 10 32 54 76 F8"));
  // What follows the colon is a user PIN, added to the packed digits as plain characters; the
  // colon itself is not part of the key.
  EXPECT_EQ(Octets(Bytes(EncodeIMSIKey("234150123456789:1234"))), Cat({Hex("29 43 51 10 32 54 76 98"), Bytes("1234")}));
  // One to 15 digits are accepted, with or without a colon and further text, which need not be
  // numeric.
  for (const char* pin : {"234150123456789", "1", "1:abc"}) EXPECT_TRUE(IsUsableProvisioningPIN(pin, "NETWPIN")) << pin;
  // Refused are 16 digits, a letter among the digits, a colon with no digits before it, and an
  // empty PIN.
  for (const char* pin : {"2341501234567890", "23415x", ":1234", ""})
    EXPECT_FALSE(IsUsableProvisioningPIN(pin, "USERNETWPIN")) << pin;
  // USERPIN has no digits to pack, so the digit rule does not apply to it.
  EXPECT_TRUE(IsUsableProvisioningPIN("any text", "USERPIN"));
  // The longer numbers above begin with 2341, so this catches one written to the log by either
  // function.
  EXPECT_EQ(DebugLog().find("2341"), std::string::npos);
}

TEST_F(OTASettingsTest, PushDataOfEachKind) {
  // These values fill the push headers when the request brings none of its own, as with the empty
  // options below.
  WriteIni("WAPPushInitiatorURI=http://init/\nWAPPushFlag=1\n");
  const Octets wbxml = Hex("03 0B 6A 00 45 01");
  OTAPushOptions none;
  // Browser settings: the fixed header only, whatever the push options.
  OTAPushOptions options{"http://other/", "2", "1234", "USERPIN"};
  std::string browser = BuildOTAPushData(OTAKind::BrowserSettings, 0x41, options, wbxml, kOTABuiltPushLimit);
  EXPECT_EQ(browser.substr(0, 10), "41062C1F2A");
  // The result is hex text, two characters an octet: 4 for the first two octets, 2 * 45 for the
  // length octet and its 44 header octets, and 12 for the WBXML, 106 in all. The options add
  // nothing to it.
  EXPECT_EQ(browser.size(), 4 + 2 * (1 + 0x2C) + 2 * wbxml.size());
  // Push-to-talk settings: the WBXML alone.
  EXPECT_EQ(BuildOTAPushData(OTAKind::PoCSettings, 0x41, options, wbxml, kOTABuiltPushLimit), "030B6A004501");
  // A provisioning document without a PIN: B6 and the [KORVEL] headers.
  EXPECT_EQ(BuildOTAPushData(OTAKind::OMAProvisioning, 0x41, none, wbxml, kOTABuiltPushLimit),
            "410611B6B1687474703A2F2F696E69742F00B481030B6A004501");
  // With a PIN (and the request's own headers): 1F 2D B6, SEC, MAC, 00;
  // an e-mail notification never carries security.
  std::string secured = BuildOTAPushData(OTAKind::OMAProvisioning, 0x41, options, wbxml, kOTABuiltPushLimit);
  // The length 2D is 45 octets: B6, two for SEC, one for the MAC header, 40 hex characters and the
  // closing 00. With 1F 2D before it and 17 octets for the request's address and flag 2, the
  // headers come to 64, which is the 40 seen here.
  EXPECT_EQ(secured.substr(0, 18), "4106401F2DB6918192");
  // The first 6 characters are skipped as transaction id, type and header length. The content type
  // follows directly as text closed by 00, with no 1F length before it and no SEC or MAC after it.
  EXPECT_EQ(BuildOTAPushData(OTAKind::EmailNotification, 0x41, options, wbxml, kOTABuiltPushLimit).substr(6, 64),
            "6170706C69636174696F6E2F766E642E7761702E656D6E2B7762786D6C00AF89");
  // The limit counts the whole text; past it nothing is built.
  const size_t exact = 4 + 2 + 2 * 0x11 + 2 * wbxml.size();
  EXPECT_EQ(BuildOTAPushData(OTAKind::OMAProvisioning, 0x41, none, wbxml, exact).size(), exact);
  // One character too few gives an empty string rather than a shortened push, so callers must take
  // empty as failure.
  EXPECT_EQ(BuildOTAPushData(OTAKind::OMAProvisioning, 0x41, none, wbxml, exact - 1), "");
}
