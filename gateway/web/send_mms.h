// send_mms: the MMS kind of the send API. The request's parts (MMSText,
// uploaded files, fetched URLs, or a ready binary MMS) and MMS headers are
// written as an MMS header text file, given a generated SMIL presentation,
// composed into a binary MMS by the composer program jaspel, and posted to
// the local MMS service centre as the internal account; or, when MMS is not
// routed through the service centre, published in its data folder and
// announced by an MMS notification (send_push.h).
//
// Contract:
//  - SubmitMMSMessage always ends with a reply and sets ctx.handled: the
//    submit reply "MMSMessageID=<id>", the MMWAPURLOnly "URL=" reply, the
//    MMS notification's reply, the admission's 403 page, or one of the
//    error pages "MMSC Service Not Active" (nothing composed), "Internal
//    Error:" (no MMS produced), "Internal Error (unable to connect to
//    MMSC)" (post failed; only status 200 counts as success). A 200 whose
//    m-send-conf is cut short (no Message-ID, or one without its end) is
//    success without an id; nothing is read past the response.
//  - Outside values never add a line to the header file: MMSSUBJECT and
//    MMSFROM lose their control characters, MMSHeaders loses control
//    characters other than line ends and every "X-OrvoMMS-" line.
//  - A file part is used only when it is one of this request's uploads
//    (SendParameters::uploads, a plain name or "<folder>/<name>" of a
//    hand-over's staging folder) or a file fetched into the request's own
//    download folder; URL parts are http or https only, never the
//    loopback's "/PHP/" pages, and as large as a response may be.
//  - Every file of the request (header file, text, SMIL, part files, the
//    download folder, the stored MMS after a post) is removed before the
//    reply; the composer is killed after 300 s, before the clean-up.
//  - The internal password goes only into the request line to the service
//    centre; debug lines show it masked.
//  - Runs on the request's connection thread.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/web/drm_package.h"
#include "gateway/web/send_api.h"

namespace gw {

using namespace core;

void SubmitMMSMessage(WebRequestContext& ctx, SendParameters& p);

// Header text from outside (MMSHeaders, MMSNotificationHeaders): control
// characters other than the line ends dropped, lines ended CR LF, blank
// lines and every line that would name a part ("X-OrvoMMS-...") left out.
std::string CleanRequestMMSHeaders(const std::string& text);
// True when a line of the header text names the field of that code, as the
// composer reads names (any case, with or without "X-Mms-").
bool MMSHeaderTextHasField(const std::string& text, uint8_t code);

// Runs jaspel of the program folder with [KORVEL] JaspelParameters on the
// header file (core/mms_compose_run.h; at most timeoutSeconds, then
// killed); true when it wrote <name>.MMS beside it.
bool RunMessageComposer(const std::string& headerPath, int timeoutSeconds = 300);

// The DRM options of the request's DRM parameters.
DRMOptions ReadDRMOptions(char* request);

// Normalised DRM constraint values: dates as "%04d-%02d-%02dT%02d:%02d:%02d"
// from six digit groups (empty when year, month or day is 0), intervals
// upper-cased with "P" in front and "D" after a final digit.
std::string DRMConstraintDate(const std::string& text);
std::string DRMConstraintInterval(const std::string& text);

}  // namespace gw
