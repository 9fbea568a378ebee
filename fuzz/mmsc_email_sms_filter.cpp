// Fuzz target: the text of an SMS made from a mail. The input is a
// template, a NUL, then the mail text. The filtered text starts above
// blank, holds no control byte and no two blanks in a row, and is never
// longer than the mail text; the filled template holds at most 4095 bytes
// and never ends inside a UTF-8 character.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_util.h"
#include "mmsc/mail/mail_sms_text.h"

namespace {

// True when the text's last character is a whole UTF-8 sequence (or no
// multi-byte sequence at all ends it).
bool EndsOnCharacter(const std::string& text) {
  size_t i = text.size();
  size_t continuation = 0;
  while (i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80 && continuation < 4) {
    --i;
    ++continuation;
  }
  if (i == 0) return true;
  unsigned char lead = static_cast<unsigned char>(text[i - 1]);
  if (lead < 0xC0) return true;  // no sequence begins there
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  return continuation + 1 >= length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  std::string templateText = nul == std::string::npos ? "@@Text@@" : input.substr(0, nul);
  std::string text = nul == std::string::npos ? input : input.substr(nul + 1);
  const size_t before = text.size();

  mmsc::FilterQuotedEMailText(text);
  FUZZ_CHECK(text.size() <= before);
  FUZZ_CHECK(text.empty() || text.front() != ' ');
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    FUZZ_CHECK(c >= ' ');
    FUZZ_CHECK(!(c == ' ' && i > 0 && text[i - 1] == ' '));
  }

  mmsc::EMailSMSText fields;
  fields.fromName = "Alice";
  fields.fromAddress = "alice@example.test";
  fields.subject = text.substr(0, mmsc::kEMailSMSSubjectMax);
  fields.text = text;
  std::string sms = mmsc::FillEMailSMSTemplate(templateText, fields);
  FUZZ_CHECK(sms.size() <= mmsc::kEMailSMSTextMax);
  FUZZ_CHECK(sms.size() == std::strlen(sms.c_str()));
  FUZZ_CHECK(EndsOnCharacter(sms));

  std::string cut = input;
  mmsc::CutUTF8Text(cut, data[0] % 64);
  FUZZ_CHECK(cut.size() <= static_cast<size_t>(data[0] % 64) && EndsOnCharacter(cut));
  return 0;
}
