// sms_file: see sms_file.h.
#include "mmsc/mail/sms_file.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "core/util/gsm_text.h"
#include "core/util/strutil.h"
#include "core/util/values.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

// Reads the "[SMS]" section of a message file into a record and turns such a record into readable
// text or a complete mail. ReadSMSSection fills the fields as raw strings, guided by a table of
// keys; their meaning is worked out later, when SMSBodyText reads the binary flag and the data
// coding to choose a decoder. RenderSMSAsMail builds on that and puts mail headers in front. The
// functions share no changing state, so each depends on its arguments alone.
constexpr size_t kLineMax = 4095;

struct KeyField {
  const char* key;
  std::string SMSFileRecord::*field;
  size_t max;
};

// A key's index here is also its index in the seen array of ReadSMSSection, so a new key needs
// just a row here and a field in the record. The last column is the longest value kept, in bytes.
const KeyField kKeys[] = {
    {"Sender", &SMSFileRecord::sender, 149},
    {"PhoneNumber", &SMSFileRecord::phoneNumber, 499},
    {"ModemName", &SMSFileRecord::modemName, 249},
    {"UDH", &SMSFileRecord::udh, 1023},
    {"Data", &SMSFileRecord::data, 8191},
    {"binary", &SMSFileRecord::binary, 20},
    {"pid", &SMSFileRecord::pid, 20},
    {"dcs", &SMSFileRecord::dcs, 20},
    {"ReceiptRequested", &SMSFileRecord::receiptRequested, 20},
    {"NonDelReceiptRequested", &SMSFileRecord::nonDelReceiptRequested, 20},
    {"ReceiptIntransit", &SMSFileRecord::receiptIntransit, 20},
    {"ReceiptFailed", &SMSFileRecord::receiptFailed, 20},
    {"ReceiptDelivered", &SMSFileRecord::receiptDelivered, 20},
    {"ReceiptMessageId", &SMSFileRecord::receiptMessageId, 149},
};

}  // namespace

SMSFileRecord ReadSMSSection(std::string_view text) {
  SMSFileRecord r;
  bool seen[std::size(kKeys)] = {};
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    // The cut is made before the line is split, so the key and '=' count towards the limit: after
    // "Data=" at most 4090 characters remain.
    std::string_view line = text.substr(at, std::min(end - at, kLineMax));
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!r.found) {
      r.found = line.size() >= 5 && strncasecmp(line.data(), "[SMS]", 5) == 0;
      continue;
    }
    if (!line.empty() && line[0] == '[') break;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    for (size_t i = 0; i < std::size(kKeys); ++i) {
      // The first occurrence counts even when its value is empty. The key is not trimmed, so
      // "Sender =x" matches nothing.
      if (seen[i] || !core::EqualNoCase(key, kKeys[i].key)) continue;
      seen[i] = true;
      r.*(kKeys[i].field) = std::string(line.substr(eq + 1, kKeys[i].max));
    }
  }
  return r;
}

std::string UnescapeSMSData(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    if (data[i] == '\\' && i + 1 < data.size() && (data[i + 1] == 'r' || data[i + 1] == 'n')) {
      out += data[i + 1] == 'r' ? '\r' : '\n';
      ++i;
    } else {
      out += data[i];
    }
  }
  return out;
}

std::string EscapeSMSData(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  for (char c : data) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// Reading stops at the first character that is not hexadecimal, and an empty text gives 0. "F1"
// gives 241, while a missing dcs gives 0, which IsGSM7Coding accepts.
unsigned HexValue(const std::string& text) {
  return static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 16) & 0xFFFFFFFFu);
}

// 0x00 and 0xF0 pass; 0x04 and 0xF4 fail because of bit 2, and values from 64 to 239 belong to
// neither class.
bool IsGSM7Coding(unsigned dcs) { return (dcs < 64 && (dcs & 0x0C) == 0) || (dcs >= 240 && (dcs & 0x04) == 0); }

bool IsUCS2Coding(unsigned dcs) { return dcs < 64 && (dcs & 0x08) != 0; }

// The returned flag tells whether the text is still undecoded, not what the file said: both
// decoding branches clear it. A binary message of another coding keeps its hexadecimal digits and
// the flag.
SMSBody SMSBodyText(const SMSFileRecord& r) {
  SMSBody b;
  b.binary = core::IsTrueValue(r.binary.c_str()) != 0;
  unsigned dcs = HexValue(r.dcs);
  if (b.binary && IsUCS2Coding(dcs)) {
    b.text = core::HexUCS2ToUTF8(r.data.c_str());
    b.binary = false;
  } else if (b.binary && IsGSM7Coding(dcs)) {
    // Up to 8 septets per 7 octets, each up to 3 bytes of UTF-8.
    std::string out(r.data.size() * 2 + 64, '\0');
    // Data is hexadecimal, so 14 digits are 7 octets or 8 septets: at most 24 bytes, against 14 *
    // 2 + 64 = 92 in the buffer.
    int n = GSM7ToUTF8String(r.udh.c_str(), r.data.c_str(), out.data(), static_cast<int>(out.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    b.text = std::move(out);
    b.binary = false;
  } else {
    b.text = UnescapeSMSData(r.data);
  }
  return b;
}

// Control characters are taken out of the header values because a CR LF in one of them would start
// a new header or end the header block early. The body goes in with its line breaks.
std::string RenderSMSAsMail(const SMSFileRecord& r, const std::string& login, const std::string& domain,
                            const std::string& displayName) {
  SMSBody body = SMSBodyText(r);
  std::string sender = core::WithoutControlChars(r.sender);
  std::string mail = "To: " + core::WithoutControlChars(login) + "@" + core::WithoutControlChars(domain) + "\r\n";
  mail += "From: " + sender + ".sms@" + core::WithoutControlChars(domain);
  if (!displayName.empty()) mail += " (" + core::WithoutControlChars(displayName) + ")";
  mail += "\r\nX-DudeZOV-Recip: " + core::WithoutControlChars(r.phoneNumber) + "\r\n";
  mail += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n";
  mail += "Subject: " + sender + " - SMS " + (body.binary ? "binary" : "text") + " message\r\n\r\n";
  mail += body.text;
  mail += "\r\n";
  return mail;
}

}  // namespace mmsc
