// send_content: the content kinds of the send API (ring tones, pictures,
// EMS formatted text, message-waiting indications) and what they share:
// loading content from a request, the hand-over of a ring tone or picture
// to the MMS submission, and the writing of segmented content messages.
//
// Contract:
//  - LoadRequestContentData tries, in order, the text parameter (its whole
//    URL-decoded value), the file parameter and the URL parameter; the
//    first non-empty value that yields data wins. A file value names a
//    file this very request uploaded (p.uploads) by its plain name; it is
//    read and then deleted. Any other name (another request's upload, a
//    folder part, "..") yields nothing. A URL is fetched over http or
//    https only (no scheme: http), without proxy or kept connection and
//    with nothing of the gateway's own: only what the client's URL
//    carries; 120 s, only a 2xx answer counts, redirects as RetrieveURL
//    follows them. Data beginning with one of the signatures (hexadecimal
//    text, compared ignoring case) is turned from hexadecimal into bytes
//    (non-digits skipped, an odd last digit dropped). fileName comes from
//    the file value or the URL's last path component (cut at '?').
//  - StagingFolder is a private folder of one request under
//    <private data>TEMP/ (mode 0700, unique name); it is removed with all
//    it holds when the object goes. Content is never staged under a name a
//    client chose in a shared folder.
//  - BuildMMSDeliveryRequest rewrites the request into the MMS send request
//    "GET /?PhoneNumber=<recipients>[&MMSTEXT=..]<subject block>&MMSFILE=
//    <staging folder>/<name>&SENDER=..&VALIDITY=..&ReplyRequested=Yes&
//    ReceiptRequested=Yes[&extra args] HTTP/1.0", clears keep-alive and
//    hands it to SelectSendKind on this thread. MMSFILE is relative to
//    <private data>TEMP/; the staging folder is removed when the MMS
//    submission returns.
//  - SubmitContentSegments: admission for recipients x segments with the
//    kind's pre-authorisation values (only for an authenticated user and
//    not for local delivery; a refusal is the 403 page, nothing queued),
//    then the recipient loop (never a bulk job) writes each recipient's
//    segments in order, all recipients' segment files sharing the one
//    file-name reference the kind took, and ends with settlement and the
//    submit reply.
//  - The error pages of the content kinds use the send API's error page
//    form (400, or 200 to browsers) with the titles, headings and texts
//    given; every Submit* kind ends with a reply and sets ctx.handled.
//  - Runs on the request's connection thread; nothing here outlives the
//    request but queue files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/fetch_policy.h"
#include "gateway/web/send_api.h"
#include "gateway/web/send_text.h"

namespace gw {

using namespace core;

// What the segment builders of the content kinds are given.
struct ContentLimits {
  bool ref16 = false;          // ConcatRef16Bit
  unsigned maxSegments = 6;    // MaxRingToneFragmentCount (0 counts as 6)
  uint8_t reference = 0;       // concatenation reference of the request
};
ContentLimits CurrentContentLimits(uint8_t reference);

// A content message cut into segments (UDH with its length byte, Data as
// hexadecimal), or the reason it cannot be sent.
struct ContentPlan {
  std::string error;
  std::vector<Segment> segments;
};

// The concatenation element: "0003RRNNKK" or, 16-bit, "0804RRRRNNKK".
std::string ConcatElement(const ContentLimits& limits, unsigned count, unsigned number);

struct ContentSource {
  const char* textParameter;
  const char* fileParameter;
  const char* urlParameter;
  std::vector<const char*> hexSignatures;
};

struct ContentData {
  bool loaded = false;
  std::string bytes;
  std::string fileName;  // at most 260 characters
};

ContentData LoadRequestContentData(WebRequestContext& ctx, const SendParameters& p, const ContentSource& source);

// The hexadecimal form: when data begins with one of the signatures
// (ignoring case) it becomes the bytes its digits spell; true then.
bool DecodeSignedHexContent(std::string& data, const std::vector<const char*>& signatures);

class StagingFolder {
 public:
  StagingFolder();
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }  // ends in '/'
  const std::string& name() const { return name_; }  // the folder's own name
 private:
  std::string path_;
  std::string name_;
};

void BuildMMSDeliveryRequest(WebRequestContext& ctx, SendParameters& p, const std::string& fileName,
                             const std::string& content, const char* subjectBlock, bool withText);

// "&SENDER=..&VALIDITY=..&ReplyRequested=Yes&ReceiptRequested=Yes" and the
// ExtraHttpArgList values, as a rewritten request carries them on.
std::string ForwardedSendArguments(WebRequestContext& ctx, const SendParameters& p);
// The request text replaced by text (a block as the request reader makes).
bool ReplaceRequest(WebRequestContext& ctx, const std::string& text);
// The body of a 2xx answer to an http or https URL (no scheme: http), as
// LoadRequestContentData fetches its URLs; false for any other scheme or
// a failed fetch (debug-logged with the URL's password masked). Fetched
// under SendAPIFetchPolicy.
bool FetchContentURL(const std::string& url, std::string& out);
// The address rule of every URL the send API fetches for a client
// (core/fetch_policy.h): the MMS centre's HostName of MMSC.INI trusted,
// FetchAllowedAddresses allowed.
FetchPolicy SendAPIFetchPolicy();

struct ContentKind {
  std::string logType;      // SMSWEB log
  std::string userLogType;  // per-user log
  bool independentParts = false;
  // Given to the admission's pre-authorisation.
  int preBinary = 1;
  uint8_t prePid = 0;
  uint8_t preDcs = 0;
  std::string preUdh;
  std::string preData;
};

// parts: one recipient's segments (form Content or Indication);
// reference: the request's file-name reference (0 for one part).
void SubmitContentSegments(WebRequestContext& ctx, SendParameters& p, std::vector<PreparedPart> parts,
                           const ContentKind& kind, uint32_t reference);

// "key" value CR LF, value as a queue file value (Data with its escapes).
std::string ContentLine(const char* key, const std::string& value);
std::string HexByteLine(const char* key, unsigned value);

// The error page body: title, then the heading in H1, then the text.
void SendContentErrorPage(WebRequestContext& ctx, const char* title, const std::string& heading,
                          const std::string& text);

// Upper-case hexadecimal of bytes; HexByte: "%02X" of the low byte.
std::string HexOf(std::string_view bytes);
std::string HexByte(unsigned value);

// The kinds.
void SubmitRingTone(WebRequestContext& ctx, SendParameters& p);
void SubmitPictureMessage(WebRequestContext& ctx, SendParameters& p);
void SubmitEMSText(WebRequestContext& ctx, SendParameters& p);
void SubmitVoiceMailIndication(WebRequestContext& ctx, SendParameters& p);

}  // namespace gw
