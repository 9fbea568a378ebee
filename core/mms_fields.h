// mms_fields: the header fields of binary MMS PDUs (codes 0x81-0xBF of the
// MMS encapsulation) and the parameters of their Content-Type, as data
// declared once for the decoder here and the encoder.
//
// Contract:
//  - Each field has its line name ("Message-type", "X-Mms-Retrieve-Status",
//    ...), the form of its value and, for enumerated values, the names of
//    the value octets. A field written as "<name>: <value>" in the MMS
//    header text file uses exactly these names.
//  - FindMMSFieldInfo: the entry of a code, null for codes without one
//    (0x80, 0xA8, 0xAE, 0xB0, 0xB2, 0xC0 and above).
//    FindMMSFieldByName: by line name ignoring case; 0xB4 and 0xB5 share
//    "X-Mms-Recommended-Retrieval-Mode" and the name finds 0xB4.
//  - MMSFieldValueName: the name of a value octet, null when not listed.
//  - FindMMSContentTypeParam: the Content-Type parameter of a code (0x80
//    to 0x9D), null for others.
//  - Constant tables; any thread may call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace core {

enum class MMSForm : uint8_t {
  kText,           // Text-string only; other forms are skipped
  kEncodedText,    // Text-string, or Encoded-string-value (utf-8 as is, else an encoded word)
  kEncodedWord,    // Text-string, or Encoded-string-value always as an encoded word
  kContentType,    // the message's Content-Type, the last header field
  kDate,           // Long-integer seconds since 1970
  kDateOrSeconds,  // Value-length, 0x80 + Long-integer date or 0x81 + Integer-value seconds
  kFrom,           // Value-length, 0x80 + address or 0x81 (Insert-address-token)
  kToken,          // one octet named by the table; other values give no line
  kStatus,         // one octet named by the table; other values written in decimal
  kVersion,        // Short-integer major.minor
  kLongInteger,    // Long-integer only
  kInteger,        // Integer-value
  kPrevSentBy,     // Value-length, Integer-value count, address
  kPrevSentDate,   // Value-length, Integer-value count, Long-integer date
  kMMFlags,        // Value-length, token octet, flag text
  kMboxCounter,    // Value-length, token octet, Integer-value
};

struct MMSValueName {
  uint8_t value;
  const char* name;
};

struct MMSFieldInfo {
  uint8_t code;
  const char* name;
  MMSForm form;
  const MMSValueName* values;  // kToken, kStatus, kMMFlags, kMboxCounter
  size_t valueCount;
};

// Field codes the code names.
constexpr uint8_t kMMSFieldBcc = 0x81;
constexpr uint8_t kMMSFieldCc = 0x82;
constexpr uint8_t kMMSFieldContentLocation = 0x83;
constexpr uint8_t kMMSFieldContentType = 0x84;
constexpr uint8_t kMMSFieldDate = 0x85;
constexpr uint8_t kMMSFieldDeliveryReport = 0x86;
constexpr uint8_t kMMSFieldDeliveryTime = 0x87;
constexpr uint8_t kMMSFieldExpiry = 0x88;
constexpr uint8_t kMMSFieldFrom = 0x89;
constexpr uint8_t kMMSFieldMessageClass = 0x8A;
constexpr uint8_t kMMSFieldMessageId = 0x8B;
constexpr uint8_t kMMSFieldMessageType = 0x8C;
constexpr uint8_t kMMSFieldVersion = 0x8D;
constexpr uint8_t kMMSFieldMessageSize = 0x8E;
constexpr uint8_t kMMSFieldPriority = 0x8F;
constexpr uint8_t kMMSFieldReadReply = 0x90;
constexpr uint8_t kMMSFieldResponseStatus = 0x92;
constexpr uint8_t kMMSFieldStatus = 0x95;
constexpr uint8_t kMMSFieldSubject = 0x96;
constexpr uint8_t kMMSFieldTo = 0x97;
constexpr uint8_t kMMSFieldTransactionId = 0x98;
constexpr uint8_t kMMSFieldReadStatus = 0x9B;
constexpr uint8_t kMMSFieldApplicId = 0xB7;
constexpr uint8_t kMMSFieldReplyApplicId = 0xB8;
constexpr uint8_t kMMSFieldAuxApplicInfo = 0xB9;
constexpr uint8_t kMMSFieldLast = 0xBF;

// Message-type values.
constexpr uint8_t kMMSSendReq = 0x80;
constexpr uint8_t kMMSNotificationInd = 0x82;
constexpr uint8_t kMMSNotifyRespInd = 0x83;
constexpr uint8_t kMMSRetrieveConf = 0x84;
constexpr uint8_t kMMSDeliveryInd = 0x86;
constexpr uint8_t kMMSReadOrigInd = 0x88;

const MMSFieldInfo* FindMMSFieldInfo(uint8_t code);
const MMSFieldInfo* FindMMSFieldByName(std::string_view name);
const char* MMSFieldValueName(const MMSFieldInfo& field, uint8_t value);

enum class MMSParamForm : uint8_t {
  kQ,         // uintvar n: "0." and n - 1 (two digits) or n - 100 (three digits)
  kCharset,   // Integer-value named by CharsetNumberToName
  kVersion,   // text, or Short-integer major.minor
  kInteger,   // Integer-value in decimal
  kText,      // Text-string
  kSkip,      // read and left out (text to its NUL, else one octet)
  kTypeName,  // text, or Short-integer named as a well-known content type
  kNoValue,   // one octet (No-value), written as the bare name
  kDate,      // Long-integer seconds, RFC 1123 date
};

struct MMSParamInfo {
  uint8_t code;
  const char* name;  // as written after "; " ("Q", "charset", "type", ...)
  MMSParamForm form;
};

const MMSParamInfo* FindMMSContentTypeParam(uint8_t code);

}  // namespace core
