// twoway_mms: handing the messages of the MMS-IN store to an application:
// the received-MMS callback run once per stored message, and the 2-way MMS
// thread that posts each stored message as a form upload to
// [KORVEL] 2WayMMSPostURL and removes it once handled.
//
// Contract:
//  - The received-MMS callback is the shared ExecReceiveMMSCallback
//    (core/receive_mms_callback.h).
//  - The thread works while ReceiveMMS is true and 2WayMMSPostURL is set,
//    both read every second. Each *.hdr of the store (any case), opened
//    read-write with read-only sharing (skipped while another holder has
//    it), becomes the fields MMSMessageType, MMSStatus, MMSMessageID,
//    MMSFrom, PhoneNumber and MMSSubject (see ReadTwoWayMMSFields) and one
//    "MMSFile[]" part per location line whose file resolves inside the
//    message's part folder (ResolveMMSPartPath) and can be read.
//  - Outcome of a post: a 2xx or any other status except 5xx is handled
//    (a status other than 2xx is debug-logged with the answer); the
//    header file is emptied and removed with its part folder. A 5xx
//    answer keeps the message and it is posted again no sooner than a
//    minute later (wall clock, through the clock seam). No connection, no
//    TLS session or no answer within 120 s keeps the message for the next
//    pass. A header file with no From, recipient and Subject is handled
//    without a post. https posts verify the server's certificate and name.
//  - ThreadProcess2WayMMS: the thread body, started once by main; ends on
//    ShutdownFlag. TwoWayMMSStep: what the thread does each second (reads
//    the settings, then a pass when on; false when off).
//    ProcessTwoWayMMSPass: one pass over the store.
#pragma once
#include <string>

#include "core/mms_text_file.h"

namespace gw {

using namespace core;

inline constexpr const char* kTwoWayMMSBoundary = "---mImE-bOUNdarY-------3x78ayu--";


struct TwoWayMMSFields {
  std::string messageType;  // empty for m-retrieve-conf
  std::string status;
  std::string messageId;
  std::string from;
  std::string phoneNumber;
  std::string subject;
};

// The form fields of a header text: values cut to 249 characters,
// addresses cut where "/TYPE=" begins, control characters made blanks.
TwoWayMMSFields ReadTwoWayMMSFields(const MMSHeaderText& text);
// The whole multipart/form-data body for the header file at headerPath.
std::string BuildTwoWayMMSBody(const std::string& headerPath, const MMSHeaderText& text,
                               const TwoWayMMSFields& fields);

void ProcessTwoWayMMSPass(const std::string& url);
bool TwoWayMMSStep();
void ThreadProcess2WayMMS();

}  // namespace gw
