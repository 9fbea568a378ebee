// The send API's table of message kinds: which kind takes a request when
// it names one, none or several, and how an empty value counts.
#include "gateway/web/send_kinds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gateway/web/send_content.h"
#include "gateway/web/send_mms.h"
#include "gateway/web/send_ota.h"
#include "gateway/web/send_push.h"
#include "gateway/web/send_text.h"

using namespace gw;

namespace {

using Submit = void (*)(WebRequestContext&, SendParameters&);

TEST(SendKinds, TheFirstKindWhoseTriggerHoldsTakesTheRequest) {
  struct Case {
    const char* query;
    Submit expected;
  } cases[] = {
      {"PhoneNumber=1&Text=hi", SubmitTextMessage},
      {"PhoneNumber=1", SubmitTextMessage},
      // Earlier entries win over later ones.
      {"PhoneNumber=1&WAPURL=http://a/&RingToneDataText=x", SubmitRingTone},
      {"PhoneNumber=1&MMSURL=http://a/&WAPURL=http://b/", SubmitWAPURLPush},
      {"PhoneNumber=1&MMSText=&MMSURL=http://a/", SubmitMMSMessage},
      {"PhoneNumber=1&OTA_NAME=n&OTA=doc", SubmitOTADocument},
      // A value trigger ignores an empty value; a presence trigger takes it.
      {"PhoneNumber=1&RingToneDataText=&Text=hi", SubmitTextMessage},
      {"PhoneNumber=1&EMSText=&VoiceMail=1", SubmitVoiceMailIndication},
      {"PhoneNumber=1&MMSFile%5B%5D=", SubmitMMSMessage},
      {"PhoneNumber=1&OTABookmark=", SubmitOTADocument},
      {"PhoneNumber=1&WAPBookmark=", SubmitTextMessage},
      // Each family by one of its own parameters.
      {"PhoneNumber=1&PictureMessageDataURL=http://a/", SubmitPictureMessage},
      {"PhoneNumber=1&WAPPUSHADV_CONTENT_TYPE=x", SubmitAdvancedWAPPush},
      {"PhoneNumber=1&MMSNotificationHeaders=x", SubmitMMSNotification},
      {"PhoneNumber=1&WAPBookmark=http://a/", SubmitWAPBookmark},
      {"PhoneNumber=1&OTA_MMSURL=x", BuildOTABrowserSettings},
      {"PhoneNumber=1&OTASYNCML_HOSTADDR=x", BuildOTASyncMLSettings},
      {"PhoneNumber=1&OTAIMPS_NAME=x", BuildOTAIMPSSettings},
      {"PhoneNumber=1&OTAOMA_PXLOGICAL_NAME=x", BuildOMAProvisioningDoc},
  };
  for (const Case& c : cases) {
    std::string request = std::string("GET /?") + c.query + " HTTP/1.0\r\n\r\n";
    EXPECT_EQ(ChooseSendKind(request.data()).submit, c.expected) << c.query;
    // A POST body is read the same way.
    std::string post = std::string("POST / HTTP/1.0\r\nContent-Length: ") + std::to_string(strlen(c.query)) +
                       "\r\n\r\n" + c.query;
    EXPECT_EQ(ChooseSendKind(post.data()).submit, c.expected) << "POST " << c.query;
  }
}

}  // namespace
