// send_mms_notification: MMS notifications through the send API (see
// send_push.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/debug_log.h"
#include "core/http_client.h"
#include "core/message_id.h"
#include "core/mms_decode.h"
#include "core/mms_encode.h"
#include "core/queue_create.h"
#include "core/request_params.h"
#include "core/util/gwmem.h"
#include "core/util/strutil.h"
#include "core/util/text_escape.h"
#include "core/util/values.h"
#include "core/wap/mms_header.h"
#include "gateway/settings/settings.h"
#include "gateway/web/send_content.h"
#include "gateway/web/send_mms.h"
#include "gateway/web/send_push.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"
#include "platform/wsp/wsp_int.h"
#include "platform/wsp/wsp_numbers.h"

namespace gw {

using namespace core;

namespace {

constexpr const char* kTag = "SendMMSNotification";
// Limit in octets for the notification, whether built here or read back from the composer.
constexpr size_t kMaxNotification = 2048;
constexpr size_t kMaxCopiedField = 512;
// Serves both as the buffer width for MMSNotificationHeaders and as the limit of the finished
// header text, which can outgrow it once lines are added to the client's own.
constexpr size_t kMaxHeaderText = 4096;
constexpr int kFetchSeconds = 120;
constexpr uint8_t kMessageType = kMMSFieldMessageType, kTransactionId = kMMSFieldTransactionId,
                  kVersion = kMMSFieldVersion, kFrom = kMMSFieldFrom, kSubject = kMMSFieldSubject,
                  kClass = kMMSFieldMessageClass, kSize = kMMSFieldMessageSize, kExpiry = kMMSFieldExpiry,
                  kLocation = kMMSFieldContentLocation;

// The width includes the terminating NUL, so a width of 1024 yields at most 1023 characters. The
// buffer starts zeroed, so a parameter that writes nothing reads as an empty string.
std::string Param(WebRequestContext& ctx, const char* name, size_t width) {
  std::vector<char> buf(width, '\0');
  GetRequestParameter(ctx.request.data, name, buf.data(), buf.size());
  return buf.data();
}

// Only detail is escaped, because it can carry the request's URL or the remote server's content
// type; title and heading go into the page as they are and must stay fixed texts.
void SendNotificationErrorPage(WebRequestContext& ctx, const char* title, const char* heading,
                               const std::string& detail) {
  SendWebErrorPage(ctx, "400 Bad Request",
                   std::string("<HTML><HEAD><TITLE>\r\n") + title + "\r\n</TITLE></HEAD><BODY><H1>\r\nError:  " +
                       heading + "\r\n</H1>\r\n" + HtmlEscape(detail) + "\r\n</BODY></HTML>\r\n");
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.size() >= std::strlen(prefix) && StartsWithNoCase(text.c_str(), prefix);
}

// The notification composed by jaspel from the header text replaces pdu
// (its first 2048 octets); without a composed file pdu stays as built.
void ComposeNotification(const std::string& text, std::vector<uint8_t>& pdu) {
  // Every failure here leaves pdu untouched, so the caller always has a notification to send. The
  // composer runs on the calling thread, which waits for it.
  char privateDir[MAX_PATH];
  GetPrivateDataDirectory(privateDir);
  const std::string temp = std::string(privateDir) + "TEMP/";
  osf::MakeDirs(temp);
  osf::File hdr;
  std::string hdrPath;
  if (!CreateRandomNamedFile(hdr, hdrPath, temp, "hdr")) {
    WriteDebugLogF(kTag, "Cannot create a header file in %s", temp.c_str());
    return;
  }
  // The extra CR LF puts an empty line after the last header line. The file is closed before the
  // composer, a separate program, has to read it.
  const bool written = hdr.WriteAll(text + "\r\n");
  hdr.Close();
  // The composer writes beside its input under the same base name, so only the extension is
  // exchanged for .MMS.
  const std::string composed = hdrPath.substr(0, hdrPath.rfind('.')) + ".MMS";
  std::string bytes;
  // The order matters: the composer runs only on a fully written file, and its output is read only
  // after it reports success. An empty output counts as a failure.
  if (written && RunMessageComposer(hdrPath) && osf::ReadWholeFile(composed, bytes) && !bytes.empty()) {
    if (bytes.size() > kMaxNotification) bytes.resize(kMaxNotification);
    pdu.assign(bytes.begin(), bytes.end());
  } else {
    WriteDebugLog(kTag, "MMSNotificationHeaders not composed; the notification goes as built");
  }
  osf::RemoveFile(composed);
  osf::RemoveFile(hdrPath);
}

}  // namespace

// Builds two forms side by side: the binary PDU in out and, when the client supplied header text,
// matching text lines for the composer. Each field is taken from the request or the fetched MMS,
// or else from a default. An empty pdu in the result means failure, with the reason in error.
MMSNotificationBuild BuildMMSNotificationPDU(const MMSNotificationFields& f, const std::string& fetched) {
  MMSNotificationBuild result;
  const auto settings = CurrentSettings();
  const bool fetchedMMS = !fetched.empty();
  const auto* head = reinterpret_cast<const uint8_t*>(fetched.data());
  // A copied field keeps its field code at index 0, so its value starts at index 1. Absent fields,
  // and every field when nothing was fetched, come back as an empty vector.
  auto copied = [&](uint8_t code) -> std::vector<uint8_t> {
    if (!fetchedMMS) return {};
    auto field = FindMMSHeaderField(head, fetched.size(), code, kMaxCopiedField);
    return field ? *field : std::vector<uint8_t>{};
  };
  std::vector<uint8_t>& out = result.pdu;
  auto append = [&](const std::vector<uint8_t>& field) { out.insert(out.end(), field.begin(), field.end()); };
  // The text lines go after the client's own; a field the client wrote
  // already is not written twice.
  const bool withText = !f.headers.empty();
  const bool mentionsNotification = withText && FindStringNoCase(f.headers.c_str(), "m-notification-ind");
  // Client headers that do not mention m-notification-ind suppress class, size and expiry in the
  // binary form as well as in the text.
  const bool withClassSizeExpiry = !withText || mentionsNotification;
  std::string& text = result.headerText;
  if (withText) text = f.headers;
  // Does nothing without client headers. Control characters are dropped so that a subject, sender
  // or URL cannot start a second header line.
  auto line = [&](uint8_t code, const std::string& textLine) {
    if (withText && !MMSHeaderTextHasField(f.headers, code)) text += WithoutControlChars(textLine) + "\r\n";
  };
  // A copied field's line as the decoder reads it, which the composer reads
  // back the same; a field whose value does not begin printable gives none.
  auto copiedLine = [&](const std::vector<uint8_t>& field, size_t firstValueOctet) {
    // firstValueOctet is where readable text should begin: 1 for a plain text field, 3 for From,
    // whose value starts with a length and a token. Only the first decoded line is used, without
    // its CR LF.
    if (field.size() <= firstValueOctet || field[firstValueOctet] < 0x20 || field[firstValueOctet] >= 0x80) return;
    std::string decoded = DecodeMMSHeaders(field.data(), field.size());
    if (decoded.size() > 2) line(field[0], decoded.substr(0, decoded.find("\r\n")));
  };

  if (fetchedMMS) {
    std::vector<uint8_t> type = copied(kMessageType);
    if (type.size() != 2 || type[1] != kMMSRetrieveConf) {
      result.error = "MMS Message Type missing or invalid (should be m-retrieve-conf)";
      out.clear();
      return result;
    }
  }
  out = {kMessageType, 0x82};
  line(kMessageType, "X-Mms-Message-Type: m-notification-ind");

  std::vector<uint8_t> tid = copied(kTransactionId);
  if (!tid.empty()) {
    append(tid);
    copiedLine(tid, 1);
  } else {
    char id[12];
    // Eight hex digits, zero-padded: 0x1A2B becomes "00001A2B". The binary form takes these eight
    // characters and its own closing NUL.
    std::snprintf(id, sizeof id, "%08X", GetNextUID());
    out.push_back(kTransactionId);
    out.insert(out.end(), id, id + 8);
    out.push_back(0);
    line(kTransactionId, std::string("X-Mms-Transaction-ID: ") + id);
  }

  if (!fetchedMMS) {
    // 0x90 is version 1.0 as a short integer: top bit set, major 1 in bits 4-6, minor 0 in the low
    // four bits.
    out.insert(out.end(), {kVersion, 0x90});
    line(kVersion, "X-Mms-MMS-Version: 1.0");
  } else {
    std::vector<uint8_t> version = copied(kVersion);
    if (version.size() != 2) {
      result.error = "Error: MMS Version header missing or invalid";
      out.clear();
      return result;
    }
    // For example 0x92 gives (0x92 >> 4) & 7 = 1 and 0x92 & 0x0F = 2, so the text line says 1.2.
    append(version);
    // The major version is in bits 4-6 (the top bit only marks a short integer).
    line(kVersion, "X-Mms-MMS-Version: " + std::to_string((version[1] >> 4) & 0x07) + "." +
                       std::to_string(version[1] & 0x0F));
  }

  const bool shortForm = settings->ShortMMSNotification != 0;
  if (!shortForm && !settings->MmsNotificationNoSender) {
    if (!f.from.empty()) {
      std::vector<uint8_t> value;
      AddMMSEncodedString(value, f.from);
      // The length must fit a single octet below 0x1F, which in WSP announces a longer length
      // form. It counts the address-present token too, so an encoded sender over 29 octets leaves
      // From out of both forms.
      if (value.size() + 1 < 0x1F) {
        out.push_back(kFrom);
        out.push_back(static_cast<uint8_t>(value.size() + 1));
        out.push_back(0x80);
        append(value);
        line(kFrom, "From: " + f.from);
      }
    } else {
      std::vector<uint8_t> from = copied(kFrom);
      if (!from.empty()) {
        append(from);
        // Value-length, the address-present token, the address.
        if (from.size() > 3 && from[1] < 0x1F && from[2] == 0x80) copiedLine(from, 3);
      }
    }
  }
  if (!shortForm && !settings->MmsNotificationNoSubject) {
    std::vector<uint8_t> subject = copied(kSubject);
    // The request's subject wins over the fetched one, and the placeholder comes last. The
    // placeholder reaches the text form only when the client's headers mention m-notification-ind.
    if (!f.subject.empty()) {
      out.push_back(kSubject);
      std::vector<uint8_t> value;
      AddMMSEncodedString(value, f.subject);
      append(value);
      line(kSubject, "Subject: " + f.subject);
    } else if (!subject.empty()) {
      append(subject);
      copiedLine(subject, 1);
    } else {
      static const char kNoSubject[] = "(no subject)";
      out.push_back(kSubject);
      out.insert(out.end(), kNoSubject, kNoSubject + sizeof kNoSubject);  // with its NUL
      if (mentionsNotification) line(kSubject, std::string("Subject: ") + kNoSubject);
    }
  }

  if (withClassSizeExpiry) {
    static const char* const kClasses[] = {"Personal", "Advertisement", "Informational", "Auto"};
    std::vector<uint8_t> cls = copied(kClass);
    // Only a one-octet class token is copied; a class spelled out as text, or none, becomes
    // Personal. The token minus 0x80 indexes kClasses, so 0x82 gives Informational.
    if (cls.size() == 2) {
      append(cls);
      if (cls[1] >= 0x80 && cls[1] <= 0x83) line(kClass, std::string("X-Mms-Message-Class: ") + kClasses[cls[1] - 0x80]);
    } else {
      out.insert(out.end(), {kClass, 0x80});
      line(kClass, "X-Mms-Message-Class: Personal");
    }
    const uint32_t cap = static_cast<uint32_t>(settings->MMSNotificationHeaderMaxSize);
    // A cap of 0 means no cap. Without a fetched MMS the cap itself, or 30000, is announced. With
    // one, its real size is cut to the cap; with no cap, ConvertImages limits it to 30000. So
    // 45000 octets stay 45000 under a cap of 100000, but become 30000 with no cap and
    // ConvertImages on.
    uint32_t size = cap ? cap : 30000;
    if (fetchedMMS) {
      size = static_cast<uint32_t>(std::min<size_t>(fetched.size(), UINT32_MAX));
      if (cap && size > cap) size = cap;
      char convert[100] = {0};
      MMSCIniGetProfileString("MMSC", "ConvertImages", "", convert, sizeof convert);
      if (!cap && IsTrueValue(convert) && size >= 30000) {
        size = 30000;
      }
    }
    uint8_t buf[8];
    size_t n = 0;
    EncodeWSPLongInteger(size, buf, n);
    out.push_back(kSize);
    out.insert(out.end(), buf, buf + n);
    // The size announced is the one the binary form carries, capped alike.
    line(kSize, "X-Mms-Message-Size: " + std::to_string(size));
    std::vector<uint8_t> expiry = copied(kExpiry);
    if (!expiry.empty()) {
      append(expiry);
      // Decoded directly instead of through copiedLine, because an expiry value begins with a
      // length octet and would fail the printable test there.
      std::string decoded = DecodeMMSHeaders(expiry.data(), expiry.size());
      if (decoded.size() > 2) line(kExpiry, decoded.substr(0, decoded.find("\r\n")));
    } else {
      // Five value octets follow: the relative-time token 0x81, an integer length of 3, and
      // 0x093A80 = 604800 seconds, or seven days.
      out.insert(out.end(), {kExpiry, 0x05, 0x81, 0x03, 0x09, 0x3A, 0x80});
      line(kExpiry, "X-Mms-Expiry: 604800");
    }
  }
  // The 2 counts the field code and the closing NUL. A URL that does not fit is left out whole,
  // since a cut one would point elsewhere.
  if (!f.url.empty() && out.size() + f.url.size() + 2 <= kMaxNotification) {
    out.push_back(kLocation);
    out.insert(out.end(), f.url.begin(), f.url.end());
    out.push_back(0);
    line(kLocation, "X-Mms-Content-Location: " + f.url);
  }
  if (out.size() > kMaxNotification) out.resize(kMaxNotification);
  if (text.size() > kMaxHeaderText) {
    // Whole lines only; a first line longer than the limit leaves no text.
    size_t end = text.rfind("\r\n", kMaxHeaderText - 2);
    // The search starts at 4094, so a CR LF there still fits: end + 2 is then exactly 4096.
    text.resize(end == std::string::npos ? 0 : end + 2);
  }
  return result;
}

// Gathers the parameters, optionally fetches the MMS to copy its fields, builds the PDU, lets the
// composer replace it when the client sent headers, and hands the result to SubmitBinaryPush as
// hex. Each failure before that replies with an error page and returns.
void SubmitMMSNotification(WebRequestContext& ctx, SendParameters& p) {
  std::string url = Param(ctx, "MMSURL", 1024);
  std::string headers = CleanRequestMMSHeaders(Param(ctx, "MMSNotificationHeaders", kMaxHeaderText));
  const unsigned reference = GetNextReferenceNumber();
  char validate[20] = {0};
  // Fetching is the default: it is skipped only when MMSURLValidate is present with a value that
  // is not true.
  const bool fetch = !(GetRequestParameter(ctx.request.data, "MMSURLValidate", validate, sizeof validate) &&
                       !IsTrueValue(validate));
  TrimTrailingWhitespace(url);
  if (url.find("://") == std::string::npos && !url.empty()) url = ("http://" + url).substr(0, 1017);

  std::string fetched;
  if (fetch) {
    // Only web URLs are fetched: a file: or other scheme never reaches the client.
    if (!StartsWith(url, "http://") && !StartsWith(url, "https://")) {
      SendNotificationErrorPage(ctx, "Invalid URL", "Unable to fetch URL", url);
      return;
    }
    char* response = nullptr;
    char contentType[100] = {0};
    size_t headerLength = 0, bodyLength = 0;
    std::string errorText;
    const FetchPolicy policy = SendAPIFetchPolicy();
    // An empty body must fail here, because BuildMMSNotificationPDU reads empty content as
    // "nothing fetched" and would use defaults. The fetch policy is passed unless ownMMSURL is
    // set.
    if (!RetrieveURL(url.c_str(), nullptr, &response, contentType, &headerLength, &bodyLength, 0, 0, nullptr,
                     kFetchSeconds, &errorText, p.ownMMSURL ? nullptr : &policy) ||
        bodyLength == 0) {
      if (response) GWfree(response);
      SendNotificationErrorPage(ctx, "Invalid URL", "Unable to fetch URL", url);
      return;
    }
    // The buffer holds the response headers followed by the body, so the body is copied from
    // headerLength before the buffer is released.
    fetched.assign(response + headerLength, bodyLength);
    GWfree(response);
    // Compared as prefixes, so parameters after the media type do not cause a refusal.
    if (!StartsWithNoCase(contentType, "application/vnd.wap.mms-message") &&
        !StartsWithNoCase(contentType, "application/vnd.sem.mms.protected")) {
      WriteDebugLogF(kTag, "Invalid content type for MMS message:  %s", contentType);
      SendNotificationErrorPage(ctx, "Invalid Content Type", "Invalid Content Type for MMS Message",
                                std::string("Invalid content type for MMS message:  ") + contentType);
      return;
    }
  }

  MMSNotificationFields f;
  f.url = url;
  f.from = Param(ctx, "MMSFROM", 1024);
  f.subject = Param(ctx, "MMSSUBJECT", 1024);
  f.headers = headers;
  MMSNotificationBuild built = BuildMMSNotificationPDU(f, fetched);
  if (built.pdu.empty()) {
    SendNotificationErrorPage(ctx, "Invalid MMS Content", "Invalid MMS Content", built.error);
    return;
  }
  std::vector<uint8_t> pdu = std::move(built.pdu);
  if (!built.headerText.empty()) ComposeNotification(built.headerText, pdu);

  std::string push;
  char hex[8];
  // The WSP push starts with a one-octet transaction id and the Push type 06. Only the low octet
  // of the reference fits: 0x1234 gives "3406".
  std::snprintf(hex, sizeof hex, "%02X06", reference & 0xFF);
  push = hex;
  if (CurrentSettings()->Nokia3510Compatible) {
    // 0x22 is the header length, 34: the 31-character type, its NUL (which sizeof includes in the
    // loop) and the two octets AF 84. Changing the type text means changing this number.
    push += "22";
    static const char kType[] = "application/vnd.wap.mms-message";
    for (size_t i = 0; i < sizeof kType; ++i) {
      std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(kType[i]));
      push += hex;
    }
  } else {
    // The short form: a header length of 3 covers BE, the one-octet code of the same content type,
    // and AF 84.
    push += "03BE";
  }
  // The application id header with the code for mms.ua, the same application that ppgApplicationId
  // names in text below.
  push += "AF84";
  for (uint8_t b : pdu) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    push += hex;
  }
  BinaryPushKind kind;
  kind.reference = reference;
  kind.typeText = "SendMMS";
  kind.ppg = true;
  kind.ppgContentType = "application/vnd.wap.mms-message";
  kind.ppgApplicationId = "x-wap-application:mms.ua";
  kind.localAware = false;
  SubmitBinaryPush(ctx, p, push, kind);
}

}  // namespace gw
