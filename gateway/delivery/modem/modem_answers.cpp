// modem_answers: the informational answers of a modem (see modem_answers.h).
#include "gateway/delivery/modem/modem_answers.h"

#include <cctype>
#include <cstring>

#include "core/util/strutil.h"

namespace gw {

using namespace core;

namespace {

// Turns the raw text of a modem's answer into small structs and strings, holding no state between
// calls. Apart from the listing, a parser finds its tag with After and reads on from there, by
// fields through SplitFields or character by character; the listing walks from header to header.
// The scans rely on a terminating null. What cannot be read shows as an empty or partly filled
// result, not as an error code.
constexpr size_t kMaxSender = 512;
constexpr size_t kMaxText = 1023;
constexpr size_t kMaxNumberDigits = 50;
constexpr size_t kMaxSMSCLength = 49;
constexpr unsigned kMaxCount = 1000000;

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return isalnum(static_cast<unsigned char>(c)) != 0; }
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20; }

const char* LineEnd(const char* p) {
  while (*p && !IsLineEnd(*p)) ++p;
  return p;
}

// The text after "<tag>" up to the end of its line, or null.
const char* After(const char* answer, const char* tag) {
  const char* hit = FindStringNoCase(answer, tag);
  return hit ? hit + strlen(tag) : nullptr;
}

// A decimal number at p (blanks before it skipped); false without digits
// or past kMaxCount.
bool ReadNumber(const char*& p, unsigned& value) {
  while (*p == ' ') ++p;
  if (!IsDigit(*p)) return false;
  unsigned long v = 0;
  while (IsDigit(*p)) {
    v = v * 10 + static_cast<unsigned long>(*p++ - '0');
    // Tested after each digit, so v cannot overflow however long the run is: 1000000 passes,
    // 1000001 fails at its last digit. On failure value is untouched, but p has moved.
    if (v > kMaxCount) return false;
  }
  value = static_cast<unsigned>(v);
  return true;
}

// The fields of one line, split at commas outside quotes, quotes removed;
// each field at most limit characters.
std::vector<std::string> SplitFields(const char* begin, const char* end, size_t limit) {
  // Starting with one empty field means the result has at least one, even for an empty line. The
  // text 1,"REC READ","a,b" gives three fields, the last being a,b.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (const char* p = begin; p < end; ++p) {
    if (*p == '"') {
      quoted = !quoted;
    } else if (*p == ',' && !quoted) {
      fields.emplace_back();
    } else if (fields.back().size() < limit) {
      fields.back() += *p;
    }
  }
  return fields;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// A line that is exactly word (blanks around it allowed).
bool LineIsWord(const char* p, const char* word) {
  while (*p == ' ') ++p;
  size_t n = strlen(word);
  if (strncasecmp(p, word, n) != 0) return false;
  p += n;
  while (*p == ' ') ++p;
  return *p == '\0' || IsLineEnd(*p);
}

// Where a listed text ends: the start of the next "+CMGL:", "OK" or
// "ERROR" line.
bool EndsListedText(const char* lineStart) {
  return strncasecmp(lineStart, "+CMGL:", 6) == 0 || LineIsWord(lineStart, "OK") || LineIsWord(lineStart, "ERROR");
}

}  // namespace

std::vector<CMGLEntry> ParseCMGLListing(const char* answer, bool textMode) {
  std::vector<CMGLEntry> entries;
  const char* p = answer;
  while ((p = FindStringNoCase(p, "+CMGL:")) != nullptr) {
    const char* header = p + 6;
    const char* headerEnd = LineEnd(header);
    // Moved past the header before the entry can be skipped, so an unreadable index cannot make
    // the search find the same header forever.
    p = headerEnd;
    CMGLEntry entry;
    const char* q = header;
    if (!ReadNumber(q, entry.index)) continue;
    // The body starts after the header's line end.
    const char* body = headerEnd;
    while (IsLineEnd(*body)) ++body;
    if (textMode) {
      std::vector<std::string> fields = SplitFields(header, headerEnd, kMaxSender);
      if (fields.size() >= 3) entry.sender = Trim(fields[2]);
      const char* line = body;
      const char* stop = body;
      // stop marks the end of the last body line while line moves on past the line ends, so blank
      // lines inside the text are kept and those after it are not. If the end line follows at
      // once, the body is empty.
      while (*line && !EndsListedText(line)) {
        stop = LineEnd(line);
        line = stop;
        while (IsLineEnd(*line)) ++line;
      }
      std::string text(body, static_cast<size_t>(stop - body));
      if (text.size() > kMaxText) text.resize(kMaxText);
      while (!text.empty() && (text.back() == ' ' || IsLineEnd(text.back()))) text.pop_back();
      entry.body = text;
      // The search resumes at the line that ended the text, so a "+CMGL:" in the middle of a text
      // line is not taken for a header.
      p = line;
    } else if (isxdigit(static_cast<unsigned char>(*body))) {
      const char* e = LineEnd(body);
      entry.body.assign(body, static_cast<size_t>(e - body));
      p = e;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

CPMSState ParseCPMSQuery(const char* answer) {
  CPMSState state;
  const char* p = After(answer, "+CPMS:");
  if (!p) return state;
  state.answered = true;
  const char* s = p;
  while (*s && !IsAlnum(*s) && !IsControl(*s)) ++s;
  if (!*s || IsControl(*s)) return state;
  state.reportsStorages = true;
  for (int n = 0; n < 3; ++n) {
    while (*p == ' ' || *p == '"') ++p;
    StorageCount entry;
    while (isalpha(static_cast<unsigned char>(*p)) && entry.name.size() < 3) entry.name += *p++;
    // Up to three letters are read above so that a longer name is refused here, not cut to two.
    if (entry.name.size() != 2) break;
    if (*p == '"') ++p;
    if (*p++ != ',') break;
    if (!ReadNumber(p, entry.used)) break;
    if (*p++ != ',') break;
    if (!ReadNumber(p, entry.total)) break;
    for (char& c : entry.name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // Reached once name, used and total are all read: "SM",3,20,"ME",0 keeps SM with 3 of 20 and
    // drops the incomplete ME.
    state.storages.push_back(entry);
    if (*p != ',') break;
    ++p;
  }
  return state;
}

OfferedStorages ParseCPMSOffered(const char* answer) {
  OfferedStorages offered;
  const char* p = After(answer, "+CPMS:");
  if (!p) return offered;
  offered.answered = true;
  const char* s = p;
  while (*s && !IsAlnum(*s) && !IsControl(*s)) ++s;
  if (!*s || IsControl(*s)) return offered;
  offered.reportsStorages = true;
  // The first list names the storages messages are read from.
  const char* end = LineEnd(p);
  const char* open = strchr(p, '(');
  // strchr searches past the line, so comparing with end rules out a bracket on a later line. For
  // ("SM","ME"),("SM") the range becomes "SM","ME"; without brackets the whole line is split.
  if (open && open < end) {
    const char* close = strchr(open, ')');
    p = open + 1;
    if (close && close < end) end = close;
  }
  for (const std::string& field : SplitFields(p, end, 8)) {
    std::string name = Trim(field);
    if (strcasecmp(name.c_str(), "SR") == 0) offered.sr = true;
    if (strcasecmp(name.c_str(), "ME") == 0) offered.me = true;
    if (strcasecmp(name.c_str(), "SM") == 0) offered.sm = true;
    if (strcasecmp(name.c_str(), "MT") == 0) offered.mt = true;
  }
  return offered;
}

std::string ParseCSCANumber(const char* answer) {
  const char* p = After(answer, "+CSCA:");
  if (!p) return "";
  while (*p == ' ') ++p;
  if (*p == '"') ++p;
  std::string number;
  if (*p == '+') number += *p++;
  while (IsDigit(*p) && number.size() <= kMaxSMSCLength) number += *p++;
  bool ended = *p == '"' || *p == ',' || *p == ' ' || *p == '\0' || IsLineEnd(*p);
  // The loop above admits one character more than kMaxSMSCLength, so an overlong number is refused
  // here and not returned cut. A leading + counts towards both limits.
  if (number.size() < 6 || number.size() > kMaxSMSCLength || !ended) return "";
  return number;
}

std::string ParseCNUMNumber(const char* answer) {
  const char* p = After(answer, "+CNUM:");
  if (!p) return "";
  std::vector<std::string> fields = SplitFields(p, LineEnd(p), 64);
  if (fields.size() < 2) return "";
  std::string field = Trim(fields[1]);
  std::string number = "+";
  size_t i = field[0] == '+' ? 1 : 0;
  for (; i < field.size(); ++i) {
    // number already holds the +, so its size passes 50 once 50 digits are in, and a 51st digit
    // empties the result.
    if (!IsDigit(field[i]) || number.size() > kMaxNumberDigits) return "";
    number += field[i];
  }
  return number.size() > 1 ? number : "";
}

std::vector<std::string> ParseCNMIValues(const char* answer) {
  std::vector<std::string> values;
  const char* p = After(answer, "+CNMI:");
  if (!p) return values;
  for (const std::string& field : SplitFields(p, LineEnd(p), 8)) {
    if (values.size() == 5) break;
    // Empty values are kept, so positions stay reliable: in 2,1,,0,0 the fourth value is still 0.
    values.push_back(Trim(field));
  }
  return values;
}

}  // namespace gw
