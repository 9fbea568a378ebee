// vasp_route_settings: the settings of one outbound route, from
// VASPOUT/<route>/VASP.INI under the VASP configuration folder.
//
// Contract:
//  - VASPRouteSettings holds the [VASP] keys a route sender thread works
//    with, one table of the key_table scheme (VASPRouteSettingsKeys), and
//    what is derived from them: the kind (Protocol and the dialect switches,
//    vasp_route_kind.h), recipients per request (MaxRecips, or the kind's
//    default when 0; a negative MaxRecips counts as 0), the peer split from
//    Server, and whether the route is usable. Texts are cut to their field;
//    a number that is no number (ThreadCount=abc) gives the default and a
//    debug line. ThreadCount 0 counts as 1, KeepAliveTimeout 0 as 90,
//    HttpTimeout 0 as 600.
//  - VerifyServerCertificate (default Yes) is this system's own key: a TLS
//    route checks the peer's certificate and that it names the Server's
//    host; No turns both checks off for the route.
//  - A route is valid when its Protocol names a kind and, except for SMS,
//    its Server splits (SplitRouteServer). An invalid route gets one debug
//    line under "LoadVASPRouteSettings" saying why.
//  - RefreshVASPRouteSettings is the sender thread's own snapshot: it reads
//    the file again (all keys and [DomainMapping]) only when the file's
//    identity, size or write time moved since the last read, and reports
//    whether it did; a missing file keeps the previous settings (defaults
//    before any read). The snapshot belongs to its thread.
//  - SplitRouteServer: "[http://|https://]host[:port][/path]" (the scheme
//    any case; https sets TLS and port 443 by default, else defaultPort).
//    A bracketed IPv6 host is taken whole. Nothing, with a debug line under
//    "SplitRouteServer", for an empty host, a port that is empty, not
//    digits or not 1-65535, or a host holding blanks or control characters.
//  - The per-request keys (VASPRequestKey) are read at each call through
//    the cached INI reader, cut to their sizes, with their defaults.
//  - WriteVASPRouteMaxRecipsOne writes [VASP] MaxRecips=1 through the
//    locked INI writer; the sender sees it at its next refresh.
//  - Route names must be folder names (IsAccountFolderName); any other
//    name has no file (defaults, invalid route; writes refused).
//  - Any thread may call; a snapshot is used by its owner only.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/key_table.h"
#include "mmsc/core/vasp_route_kind.h"
#include "platform/base/osfile.h"

namespace mmsc {

struct RouteServer {
  std::string host;
  uint16_t port = 0;
  std::string path;  // without its leading '/'
  bool tls = false;
};

std::optional<RouteServer> SplitRouteServer(std::string_view text, uint16_t defaultPort = 80);

struct VASPRouteSettings {
  int32_t ThreadCount;
  char Protocol[2048];
  int32_t AnnyWay;
  int32_t LogicaCMG;
  int32_t FirstHop;
  int32_t PHPMultipartPost;
  char Server[250];
  char Domain[250];
  char UserName[100];
  char Password[100];
  char WAPGatewayIP[100];
  char DialUpProfile[100];
  char UseModem[100];
  char APNLogin[100];
  char APNPass[100];
  char APN[150];
  int32_t MaxRecips;
  int32_t DisableDeliveryReport;
  int32_t StripWhiteSpace;
  int32_t ForceSenderAddress;
  int32_t EmbedSenderAddress;
  int32_t SingleLevelMultipart;
  int32_t ForceBCC;
  int32_t SupportCC;
  int32_t UseKeepAlive;
  int32_t KeepAliveTimeout;
  int32_t HttpTimeout;
  char RetryStatusCodes[150];
  char SuccessStatusCodes[150];
  int32_t VerifyServerCertificate;
  // ---- derived from the keys above
  int32_t valid;          // a kind and (but for SMS) a usable Server
  int32_t hasKind;        // kind below is one
  RouteKind kind;
  int32_t firstHop;       // FirstHop on a plain 3GPP MM7 route
  uint32_t recipientsPerRequest;
  int32_t tls;
  uint16_t port;
  char host[250];
  char path[250];
};

const core::KeyTable& VASPRouteSettingsKeys();

// A route's VASP.INI path (the VASPOUT folder found without regard to
// case); empty for a name that is no folder name.
std::string VASPRouteFilePath(const std::string& route);

struct VASPRouteSnapshot {
  std::string route;
  VASPRouteSettings settings{};
  // [DomainMapping] pattern=domain entries in file order; none when empty.
  std::vector<std::pair<std::string, std::string>> domainMapping;
  osf::FileStamp stamp{};  // of the file last read; all 0 for none
  bool loaded = false;     // RefreshVASPRouteSettings filled it
  bool settled = false;    // stamp was outside the file system's clock tick
};

// A fresh snapshot of route's file (defaults when it is missing).
VASPRouteSnapshot ReadVASPRouteSettings(const std::string& route);
// True when the file was read again into snapshot.
bool RefreshVASPRouteSettings(VASPRouteSnapshot& snapshot);

// Keys read anew for every request: one table of the key_table scheme
// (VASPRequestSettingsKeys), in the order of VASPRequestKey.
struct VASPRequestSettings {
  char NSSoapEnvelope[50];
  char NSXMLSchema[50];
  char NSXMLSchemaInstance[50];
  char NSMM7TransactionID[50];
  char MM7Version[250];  // empty when absent: the sender's default ("5.5.0", MM4 "5.3.0")
  char MM7Schema[500];
  int32_t mm7DeliverReq;
  int32_t mm7SubmitReq;
  char SenderAddress[150];
  char VASPID[2048];
  char VASID[2048];
  char ServiceCode[2048];
  char MessageClass[2048];
  char ChargedParty[2048];
  int32_t ReverseCharging;
  char ExtraHeader[2048];
  char MessageFormat[2048];
  int32_t RequestAck;
  char MMSOriginatorSystem[250];  // empty when absent: the sender's default
  char MMSVersion[2048];
  char SendLimit[1000];
};
enum class VASPRequestKey {
  NSSoapEnvelope, NSXMLSchema, NSXMLSchemaInstance, NSMM7TransactionID, MM7Version, MM7Schema,
  mm7DeliverReq, mm7SubmitReq, SenderAddress, VASPID, VASID, ServiceCode, MessageClass, ChargedParty,
  ReverseCharging, ExtraHeader, MessageFormat, RequestAck, MMSOriginatorSystem, MMSVersion, SendLimit,
};
const core::KeyTable& VASPRequestSettingsKeys();
// All of them, now.
VASPRequestSettings ReadVASPRequestSettings(const std::string& route);
// One of them as text, cut to its field: def (the table's default when
// null) when the key is absent.
std::string ReadVASPRequestKey(const std::string& route, VASPRequestKey key, const char* def = nullptr);

bool WriteVASPRouteMaxRecipsOne(const std::string& route);

}  // namespace mmsc
