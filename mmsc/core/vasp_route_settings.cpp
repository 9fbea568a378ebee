// vasp_route_settings: one outbound route's VASP.INI (see
// vasp_route_settings.h).
#include "mmsc/core/vasp_route_settings.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <iterator>

#include "core/debug_log.h"
#include "core/util/fileutil.h"
#include "mmsc/core/mmsc_paths.h"
#include "platform/quillet/ini.h"

namespace mmsc {

using core::KeyRule;
using core::KeySpec;
using core::KeyType;
using core::OnChange;

namespace {

// Undefined after the table and defined again for VASPRequestSettings, so the rows of both tables
// read alike while taking their fields from different structs.
#define AT(field) GW_KEY_FIELD(VASPRouteSettings, field)
// Short names that keep a table row on one line. In a ZERO row the second number after the rule is
// what a 0 turns into: KeepAliveTimeout=0 is taken as 90.
constexpr KeyRule NO = KeyRule::None;
constexpr KeyRule ZERO = KeyRule::ZeroBecomes;
constexpr OnChange U = OnChange::Update;
constexpr KeyType B = KeyType::Bool;
constexpr KeyType N = KeyType::Num;
constexpr KeyType T = KeyType::Text;
constexpr KeyType S = KeyType::Secret;

// In the order the sender reads them.
constexpr KeySpec kKeys[] = {
    {"ThreadCount", AT(ThreadCount), N, "1", ZERO, 0, 1, U, 0},
    {"Protocol", AT(Protocol), T, "", NO, 0, 0, U, 0},
    {"AnnyWay", AT(AnnyWay), B, "No", NO, 0, 0, U, 0},
    {"LogicaCMG", AT(LogicaCMG), B, "No", NO, 0, 0, U, 0},
    {"FirstHop", AT(FirstHop), B, "No", NO, 0, 0, U, 0},
    {"PHPMultipartPost", AT(PHPMultipartPost), B, "No", NO, 0, 0, U, 0},
    {"Server", AT(Server), T, "", NO, 0, 0, U, 0},
    {"Domain", AT(Domain), T, "", NO, 0, 0, U, 0},
    {"UserName", AT(UserName), T, "", NO, 0, 0, U, 0},
    {"Password", AT(Password), S, "", NO, 0, 0, U, 0},
    {"WAPGatewayIP", AT(WAPGatewayIP), T, "", NO, 0, 0, U, 0},
    {"DialUpProfile", AT(DialUpProfile), T, "", NO, 0, 0, U, 0},
    {"UseModem", AT(UseModem), T, "", NO, 0, 0, U, 0},
    {"APNLogin", AT(APNLogin), T, "", NO, 0, 0, U, 0},
    {"APNPass", AT(APNPass), S, "", NO, 0, 0, U, 0},
    {"APN", AT(APN), T, "", NO, 0, 0, U, 0},
    {"MaxRecips", AT(MaxRecips), N, "0", KeyRule::BelowBecomes, 0, 0, U, 0},
    {"DisableDeliveryReport", AT(DisableDeliveryReport), B, "No", NO, 0, 0, U, 0},
    {"StripWhiteSpace", AT(StripWhiteSpace), B, "No", NO, 0, 0, U, 0},
    {"ForceSenderAddress", AT(ForceSenderAddress), B, "No", NO, 0, 0, U, 0},
    {"EmbedSenderAddress", AT(EmbedSenderAddress), B, "No", NO, 0, 0, U, 0},
    {"SingleLevelMultipart", AT(SingleLevelMultipart), B, "No", NO, 0, 0, U, 0},
    {"ForceBCC", AT(ForceBCC), B, "No", NO, 0, 0, U, 0},
    {"SupportCC", AT(SupportCC), B, "Yes", NO, 0, 0, U, 0},
    {"UseKeepAlive", AT(UseKeepAlive), B, "Yes", NO, 0, 0, U, 0},
    {"KeepAliveTimeout", AT(KeepAliveTimeout), N, "90", ZERO, 0, 90, U, 0},
    {"HttpTimeout", AT(HttpTimeout), N, "600", ZERO, 0, 600, U, 0},
    {"RetryStatusCodes", AT(RetryStatusCodes), T, "2001,4000,4006,4007", NO, 0, 0, U, 0},
    {"SuccessStatusCodes", AT(SuccessStatusCodes), T, "1000", NO, 0, 0, U, 0},
    {"VerifyServerCertificate", AT(VerifyServerCertificate), B, "Yes", NO, 0, 0, U, 0},
};
#undef AT
// Checked while compiling, because LoadKeys fills the struct from these rows: a field whose type
// is changed without its row stops the build here.
static_assert(core::KeyTableFits(kKeys, std::size(kKeys)), "fields fit their types");

constexpr const char* kSources[] = {"`[VASP]` of the route's VASP.INI"};

// The text repeats rules that other code carries out, such as port 443 in SplitRouteServer and the
// kept settings in RefreshVASPRouteSettings, so change both together.
constexpr core::KeyTable kTable = {
    "Outbound route settings (VASP.INI)",
    "The `[VASP]` section of `VASPOUT/<route>/VASP.INI` under the VASP configuration folder, one file per "
    "outbound route of the MMS service centre. Each sender thread of the route reads it at its first pass and "
    "again whenever the file changed; a missing file keeps the settings it had. `MaxRecips` 0 (or below) means 5 "
    "for MM1, 10 for EAIF, 1 for MM4 and LogicaCMG routes, 100 for the rest. For `Protocol` MM7, `AnnyWay` goes "
    "before `LogicaCMG`, which goes before `PHPMultipartPost`; `FirstHop` counts on a plain MM7 route only. "
    "`Server` is `[http://|https://]host[:port][/path]` (https: TLS, port 443 unless given); a route without a "
    "valid `Protocol`, or (but for SMS) without a usable `Server`, refuses every message. The `[DomainMapping]` "
    "section (`pattern=domain`) is read with them.",
    kKeys, std::size(kKeys), kSources};

#define AT(field) GW_KEY_FIELD(VASPRequestSettings, field)
// In the order of VASPRequestKey. A null default is the sender's.
constexpr KeySpec kRequestKeys[] = {
    {"NSSoapEnvelope", AT(NSSoapEnvelope), T, "env", NO, 0, 0, U, 0},
    {"NSXMLSchema", AT(NSXMLSchema), T, "", NO, 0, 0, U, 0},
    {"NSXMLSchemaInstance", AT(NSXMLSchemaInstance), T, "", NO, 0, 0, U, 0},
    {"NSMM7TransactionID", AT(NSMM7TransactionID), T, "", NO, 0, 0, U, 0},
    {"MM7Version", AT(MM7Version), T, nullptr, NO, 0, 0, U, 0},
    {"MM7Schema", AT(MM7Schema), T, "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-2",
     NO, 0, 0, U, 0},
    {"mm7DeliverReq", AT(mm7DeliverReq), B, "No", NO, 0, 0, U, 0},
    {"mm7SubmitReq", AT(mm7SubmitReq), B, "No", NO, 0, 0, U, 0},
    {"SenderAddress", AT(SenderAddress), T, "", NO, 0, 0, U, 0},
    {"VASPID", AT(VASPID), T, "", NO, 0, 0, U, 0},
    {"VASID", AT(VASID), T, "", NO, 0, 0, U, 0},
    {"ServiceCode", AT(ServiceCode), T, "", NO, 0, 0, U, 0},
    {"MessageClass", AT(MessageClass), T, "", NO, 0, 0, U, 0},
    {"ChargedParty", AT(ChargedParty), T, "", NO, 0, 0, U, 0},
    {"ReverseCharging", AT(ReverseCharging), B, "No", NO, 0, 0, U, 0},
    {"ExtraHeader", AT(ExtraHeader), T, "", NO, 0, 0, U, 0},
    {"MessageFormat", AT(MessageFormat), T, "", NO, 0, 0, U, 0},
    {"RequestAck", AT(RequestAck), B, "No", NO, 0, 0, U, 0},
    {"MMSOriginatorSystem", AT(MMSOriginatorSystem), T, nullptr, NO, 0, 0, U, 0},
    {"MMSVersion", AT(MMSVersion), T, "", NO, 0, 0, U, 0},
    {"SendLimit", AT(SendLimit), T, "", NO, 0, 0, U, 0},
};
#undef AT
static_assert(core::KeyTableFits(kRequestKeys, std::size(kRequestKeys)), "fields fit their types");
// ReadVASPRequestKey uses the enum value as the row index. This compares only the number of rows
// with the last enum value, so the order of the two lists has to be kept equal by hand when a key
// is added.
static_assert(std::size(kRequestKeys) == static_cast<size_t>(VASPRequestKey::SendLimit) + 1, "one entry per key");

constexpr core::KeyTable kRequestTable = {
    "Outbound route requests (VASP.INI)",
    "Keys of the same `[VASP]` section read again for every request, so a change applies at once. An empty "
    "`MM7Version` means `5.5.0` (MM4: `5.3.0`); an empty `MMSOriginatorSystem` means `[MMSC]` `SystemUser1`, "
    "else `system-user`. The route threads' retry keys (`RetryDelay`, `RetryMaxAge`, `InitRetryDelay` and the "
    "rest) are read at each use from `[MMSC]` of MMSC.INI and, where empty there, from `[KORVEL]`. A route that "
    "answered a digest challenge keeps it in `DIGEST.INI` beside `VASP.INI` (written by `mmsc`).",
    kRequestKeys, std::size(kRequestKeys), kSources};

// Cap on a raw value before it is cut to its field. The largest text field in either struct is
// 2048 bytes, so the cap takes nothing a field could hold.
constexpr size_t kReadSize = 4096;

// A [VASP] value of the file at path; def when absent (or no path).
std::string ReadKey(const std::string& path, const KeySpec& e, const char* def) {
  std::string value;
  // A null def, as in the MM7Version row, becomes an empty text here, since a std::string must not
  // be built from a null pointer. An empty path takes the same way out, which is how a refused
  // route name ends up with defaults.
  if (path.empty() || !ini::GetString(path, "VASP", e.key, value)) return def ? def : "";
  if (value.size() > kReadSize) value.resize(kReadSize);
  return value;
}

// Bytes are compared as unsigned, so those above 0x7F are not taken for negative values and
// refused as control characters. An '@' is refused too, so a login written before the host does
// not pass as part of it.
bool HostCharsOk(std::string_view host) {
  if (host.empty()) return false;
  for (unsigned char c : host)
    if (c <= ' ' || c == 0x7F || c == '/' || c == '@') return false;
  return true;
}

// The port text: 1-65535 in digits only.
std::optional<uint16_t> PortOf(std::string_view text) {
  // Five digits at most keep the sum at 99999 or less, far from overflow, before the range check
  // below. Leading zeros count towards the length: 00080 gives 80, while 000080 is refused.
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

// The length is tested first because a string_view need not end in a NUL and strncasecmp could
// otherwise read past it.
bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Logs and returns the empty result in one step, so the splitter can leave with a single return.
// The text is printed by length, at most 200 bytes, because the view has no terminator of its own.
std::optional<RouteServer> Refuse(std::string_view text, const char* why) {
  core::WriteDebugLogF("SplitRouteServer", "Server \"%.*s\": %s",
                       static_cast<int>(text.size() > 200 ? 200 : text.size()), text.data(), why);
  return std::nullopt;
}

// Works out the derived fields from the loaded keys, so it must run after LoadKeys. The peer
// fields and valid are cleared before the first early return; a route that fails a later step is
// therefore left invalid with an empty host and path.
void Derive(const std::string& route, VASPRouteSettings& s) {
  RouteDialectSwitches switches{s.AnnyWay != 0, s.LogicaCMG != 0, s.PHPMultipartPost != 0};
  std::optional<RouteKind> kind = RouteKindFor(s.Protocol, switches);
  s.hasKind = kind.has_value();
  // Without a kind this is only a filler value; hasKind must be looked at before kind is used.
  s.kind = kind.value_or(RouteKind::MM7);
  // An empty optional never equals a value, so a route without a kind gets 0 here as well.
  s.firstHop = kind == RouteKind::MM7 && s.FirstHop;
  // MaxRecips=3 gives 3; 0 or a negative number gives the default of the kind, and 0 when there is
  // no kind to ask.
  s.recipientsPerRequest = s.MaxRecips > 0 ? static_cast<uint32_t>(s.MaxRecips) : kind ? RouteKindDefaultMaxRecips(*kind) : 0;
  s.valid = 0;
  s.tls = 0;
  s.port = 0;
  s.host[0] = s.path[0] = '\0';
  if (!kind) {
    core::WriteDebugLogF("LoadVASPRouteSettings", "%s: Protocol \"%.40s\" names no route kind", route.c_str(),
                         s.Protocol);
    return;
  }
  // An SMS route is usable without a Server, so it is marked valid before the split and keeps an
  // empty host and port 0.
  if (*kind == RouteKind::SMS) {
    s.valid = 1;
    return;
  }
  // The default port is 25 for MM4 and 80 for the other kinds; an https scheme in Server replaces
  // either with 443.
  std::optional<RouteServer> server = SplitRouteServer(s.Server, *kind == RouteKind::MM4 ? 25 : 80);
  if (!server) {
    core::WriteDebugLogF("LoadVASPRouteSettings", "%s: no usable Server", route.c_str());
    return;
  }
  s.valid = 1;
  s.tls = server->tls;
  s.port = server->port;
  // Host and path are parts of Server, whose field has the same 250 bytes, so neither is shortened
  // here.
  ini::CopyCut(server->host, s.host, sizeof s.host);
  ini::CopyCut(server->path, s.path, sizeof s.path);
}

}  // namespace

const core::KeyTable& VASPRouteSettingsKeys() { return kTable; }

// Cuts the text from the left: scheme, then everything up to the first '/', then host and port.
// With defaultPort 80, "host:8080/a/b" gives host "host", port 8080 and path "a/b", and "host"
// alone gives port 80 and an empty path.
std::optional<RouteServer> SplitRouteServer(std::string_view text, uint16_t defaultPort) {
  RouteServer out;
  std::string_view rest = text;
  if (StartsNoCase(rest, "http://")) {
    rest.remove_prefix(7);
  } else if (StartsNoCase(rest, "https://")) {
    rest.remove_prefix(8);
    out.tls = true;
    // Overwrites the caller's default, so a port written in the text still wins further down.
    defaultPort = 443;
  }
  size_t slash = rest.find('/');
  // Without a slash the position is npos, and substr then takes the whole rest as host and port.
  std::string_view hostPort = rest.substr(0, slash);
  if (slash != std::string_view::npos) out.path = std::string(rest.substr(slash + 1));
  std::string_view host = hostPort, port;
  // Brackets are handled first because the colons inside an IPv6 address would otherwise be taken
  // for the start of the port.
  if (!hostPort.empty() && hostPort.front() == '[') {  // [v6 address][:port]
    size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return Refuse(text, "unclosed '['");
    host = hostPort.substr(1, close - 1);
    std::string_view after = hostPort.substr(close + 1);
    if (!after.empty() && after.front() != ':') return Refuse(text, "text after ']'");
    if (!after.empty()) port = after.substr(1);
    // A size of 1 means a lone ':' after the bracket. It has to be caught here, since an empty
    // port further down means that none was given.
    if (after.size() == 1) return Refuse(text, "empty port");
  } else {
    // The first colon splits. An IPv6 address without brackets is therefore refused: "fe80::1"
    // gives host "fe80" and port ":1", which PortOf rejects.
    size_t colon = hostPort.find(':');
    if (colon != std::string_view::npos) {
      host = hostPort.substr(0, colon);
      port = hostPort.substr(colon + 1);
      if (port.empty()) return Refuse(text, "empty port");
    }
  }
  if (!HostCharsOk(host)) return Refuse(text, host.empty() ? "no host" : "bad character in host");
  out.host = std::string(host);
  out.port = defaultPort;
  if (!port.empty()) {
    std::optional<uint16_t> number = PortOf(port);
    if (!number) return Refuse(text, "port is not 1-65535");
    out.port = *number;
  }
  // Blanks are let through in the path, unlike in the host; control characters and DEL are not.
  for (unsigned char c : out.path)
    if (c < ' ' || c == 0x7F) return Refuse(text, "control character in path");
  return out;
}

// Looks up each level without regard to case and falls back to the plain spelling where nothing is
// found. A valid name thus gives a path even when no file exists, and callers must test for the
// file themselves. The root is joined without a separator, so it has to end in one.
std::string VASPRouteFilePath(const std::string& route) {
  if (!core::IsAccountFolderName(route)) return "";
  std::string root = GetVASPConfigDirectory();
  std::string out = osf::FindFileNoCase(root, "VASPOUT");
  if (out.empty()) out = root + "VASPOUT";
  std::string folder = osf::FindFileNoCase(out + "/", route);
  if (folder.empty()) folder = out + "/" + route;
  std::string file = osf::FindFileNoCase(folder + "/", "VASP.INI");
  return file.empty() ? folder + "/VASP.INI" : file;
}

VASPRouteSnapshot ReadVASPRouteSettings(const std::string& route) {
  VASPRouteSnapshot snap;
  snap.route = route;
  std::string path = VASPRouteFilePath(route);
  if (!path.empty()) {
    // The stamp is taken before the file is read. A write that falls between the two leaves an
    // older stamp in the snapshot, so the next refresh sees a difference and reads again; the
    // other order could pair old values with the new stamp.
    osf::StampFile(path, snap.stamp);
    ini::Forget(path);  // this read must see the file as it is now
  }
  core::LoadKeys(kTable, &snap.settings, [&path](const KeySpec& e, const char* def) { return ReadKey(path, e, def); });
  Derive(route, snap.settings);
  if (!path.empty()) snap.domainMapping = ini::GetSection(path, "DomainMapping");
  return snap;
}

// The first call loads even when the file is missing, which gives defaults and returns true. Later
// calls return false while the file stays missing, and read again once it appears with a stamp
// unlike the stored one.
bool RefreshVASPRouteSettings(VASPRouteSnapshot& snapshot) {
  std::string path = VASPRouteFilePath(snapshot.route);
  osf::FileStamp now;
  bool present = !path.empty() && osf::StampFile(path, now);
  if (snapshot.loaded && !present) return false;  // a missing file keeps the settings
  // A read made while the write time was inside the file system's clock
  // tick may have missed a second write in that tick: read once more.
  if (snapshot.loaded && now == snapshot.stamp && snapshot.settled) return false;
  std::string route = snapshot.route;
  snapshot = ReadVASPRouteSettings(route);
  // The assignment above replaced the whole snapshot, and a fresh one has loaded and settled
  // false, so both are set only now.
  snapshot.loaded = true;
  // With no file there is nothing that could have been missed in a clock tick, so the state counts
  // as settled.
  snapshot.settled = !present || osf::IsSettled(snapshot.stamp);
  return true;
}

const core::KeyTable& VASPRequestSettingsKeys() { return kRequestTable; }

VASPRequestSettings ReadVASPRequestSettings(const std::string& route) {
  VASPRequestSettings out;
  std::string path = VASPRouteFilePath(route);
  core::LoadKeys(kRequestTable, &out, [&path](const KeySpec& e, const char* def) { return ReadKey(path, e, def); });
  return out;
}

std::string ReadVASPRequestKey(const std::string& route, VASPRequestKey key, const char* def) {
  const KeySpec& e = kRequestKeys[static_cast<size_t>(key)];
  std::string value = ReadKey(VASPRouteFilePath(route), e, def ? def : e.def);
  // One byte of the field belongs to the terminator, so a text for a 250-byte field is cut to 249.
  // Bool and number keys skip this, because their size is that of an int32_t and would cut the
  // text itself.
  if (value.size() >= e.size && e.type == KeyType::Text) value.resize(e.size - 1);
  return value;
}

// The change reaches a sender through the file: the new stamp makes RefreshVASPRouteSettings read
// again, and Derive then sets recipientsPerRequest to 1.
bool WriteVASPRouteMaxRecipsOne(const std::string& route) {
  std::string path = VASPRouteFilePath(route);
  if (path.empty()) return false;
  return ini::WriteString(path, "VASP", "MaxRecips", "1");
}

}  // namespace mmsc
