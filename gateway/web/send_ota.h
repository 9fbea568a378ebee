// send_ota: the send API's OTA settings kinds: ready-made documents (named
// in the OTA folder, or posted), browser settings, SyncML and instant
// messaging settings and OMA client provisioning built from request
// parameters. Each compiles its document, builds the push (ota_push.h)
// and delivers it through SubmitBinaryPush.
//
// Contract:
//  - The families are kinds of the send API's table (send_kinds.h), tried
//    in order (documents, browser settings, SyncML, IMPS, OMA
//    provisioning), each when one of its own parameters is present (an
//    empty value counts). Each sends the request's reply: an error page,
//    the view of the document (OTA_SUBMIT_VIEWXML; built families only,
//    nothing sent) or the submit reply.
//  - Every document passes through a new file TEMP/%08X.TMP of the
//    private data folder, removed once read unless [KORVEL]
//    DebugXmlSettings is on.
//  - A document name is confined to <program data>OTA/: a name with a ".."
//    part, an absolute path or a link out of the folder is not found.
//  - A push that would pass its limit (65,536 hexadecimal characters for
//    documents, 4,096 for built ones) is refused, never sent cut short. A
//    network-type OTAPIN whose IMSI is not 1 to 15 digits is refused.
//  - OTAPIN and keys never reach a log or a page.
//  - Any web connection thread may call.
#pragma once
#include "gateway/web/send_api.h"

namespace gw {

using namespace core;

void SubmitOTADocument(WebRequestContext& ctx, SendParameters& p);
void BuildOTABrowserSettings(WebRequestContext& ctx, SendParameters& p);
void BuildOTASyncMLSettings(WebRequestContext& ctx, SendParameters& p);
void BuildOTAIMPSSettings(WebRequestContext& ctx, SendParameters& p);
void BuildOMAProvisioningDoc(WebRequestContext& ctx, SendParameters& p);

}  // namespace gw
