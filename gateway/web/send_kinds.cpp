// send_kinds: the send API's table of message kinds (see send_kinds.h).
#include "gateway/web/send_kinds.h"

#include <iterator>

#include "core/request_params.h"
#include "gateway/web/send_content.h"
#include "gateway/web/send_mms.h"
#include "gateway/web/send_ota.h"
#include "gateway/web/send_push.h"
#include "gateway/web/send_text.h"

namespace gw {

using namespace core;

namespace {

using enum SendTrigger;

// First match wins: a request naming two kinds is the earlier one's.
constexpr SendKind kSendKinds[] = {
    {"ring tone", kValue, {"RingToneDataText", "RingToneDataFile", "RingToneDataURL"}, SubmitRingTone},
    {"picture message",
     kValue,
     {"PictureMessageDataText", "PictureMessageDataFile", "PictureMessageDataURL"},
     SubmitPictureMessage},
    {"EMS text", kValue, {"EMSText"}, SubmitEMSText},
    {"voice mail indication", kValue, {"VoiceMail"}, SubmitVoiceMailIndication},
    {"advanced WAP push", kValue, {"WAPPUSHADV_CONTENT_TYPE"}, SubmitAdvancedWAPPush},
    {"WAP push", kValue, {"WAPURL"}, SubmitWAPURLPush},
    {"MMS message",
     kPresent,
     {"MMSText", "MMSImageFile", "MMSFile", "MMSFile[]", "MMSFile%5B%5D"},
     SubmitMMSMessage},
    {"MMS notification", kValue, {"MMSURL", "MMSNotificationHeaders"}, SubmitMMSNotification},
    {"WAP bookmark", kValue, {"WAPBookmark"}, SubmitWAPBookmark},
    // The OTA settings families (send_ota.h), documents first.
    {"OTA document",
     kPresent,
     {"OTA", "OTASyncML", "OTAOMA", "OMAOTA", "OTAXMLSettings", "OTABookmark"},
     SubmitOTADocument},
    {"OTA browser settings", kPresent, {"OTA_BEARER", "OTA_NAME", "OTA_URL", "OTA_MMSURL"}, BuildOTABrowserSettings},
    {"OTA SyncML settings", kPresent, {"OTASYNCML_NAME", "OTASYNCML_HOSTADDR"}, BuildOTASyncMLSettings},
    {"OTA IMPS settings", kPresent, {"OTAIMPS_NAME", "OTAIMPS_HOSTADDR"}, BuildOTAIMPSSettings},
    {"OMA provisioning",
     kPresent,
     {"OTAOMA_BOOTSTRAP_NAME", "OTAOMA_NAPDEF_NAME", "OTAOMA_PXLOGICAL_NAME"},
     BuildOMAProvisioningDoc},
    // Everything else: a text or binary message.
    {"text message", kPresent, {}, SubmitTextMessage},
};

// An entry without parameters matches at once, which is what makes the last entry of the table the
// fallback. An entry placed behind it would not be reached.
bool Triggers(const SendKind& kind, char* request) {
  if (!kind.parameters[0]) return true;
  for (const char* name : kind.parameters) {
    // Names fill the slots from the front and the rest are null, so the first null ends the list.
    if (!name) break;
    // Two bytes are enough, because only the first character matters: it tells an empty value from
    // a filled one, while the return value tells whether the parameter is there. An empty EMSText
    // therefore does not choose its kind (kValue), but an empty MMSText does (kPresent).
    char value[2] = {0};
    int present = GetRequestParameter(request, name, value, sizeof value);
    if (kind.trigger == kPresent ? present != 0 : value[0] != '\0') return true;
  }
  return false;
}

}  // namespace

std::span<const SendKind> SendKinds() { return kSendKinds; }

const SendKind& ChooseSendKind(char* request) {
  for (const SendKind& kind : kSendKinds)
    if (Triggers(kind, request)) return kind;
  // The loop already returns at the last entry as long as that entry names no parameters. This
  // line gives the function a valid reference on every path, to an element of the constant table
  // that callers may keep.
  return kSendKinds[std::size(kSendKinds) - 1];
}

}  // namespace gw
