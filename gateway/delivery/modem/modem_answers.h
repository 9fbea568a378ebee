// modem_answers: reading the informational answers of a GSM modem: the
// message listing (+CMGL), the storages (+CPMS), the service centre
// (+CSCA), the own number (+CNUM) and the new-message settings (+CNMI).
//
// Contract:
//  - Pure functions of the answer text; any thread. Every field is bounded
//    and an answer that does not hold what is asked gives an empty result,
//    never a read past the text.
//  - ParseCMGLListing: one entry per "+CMGL:" line (index first; an entry
//    without a readable index is left out). Text mode: the sender is the
//    third field (quotes removed, at most 512 characters), the body the
//    lines that follow up to the next "+CMGL:", "OK" or "ERROR" line (at
//    most 1023 characters, trailing blanks removed). PDU mode: the body is
//    the next line when it starts with a hexadecimal digit, else empty.
//  - ParseCPMSQuery: the answer to AT+CPMS?. reportsStorages is false when
//    a control character comes before any letter or digit after "+CPMS:"
//    (the modem cannot tell its storages); then up to three entries of a
//    two-letter storage name, its used count and its total.
//  - ParseCPMSOffered: which of SR, ME, SM and MT an AT+CPMS=? answer
//    offers; answered is false without "+CPMS:".
//  - ParseCSCANumber: from "+CSCA:" an optional quote, then "+" and
//    digits; at least 6 characters followed by a quote, comma, blank or the
//    end make the number, else empty.
//  - ParseCNUMNumber: the second field of "+CNUM:", quotes removed, "+"
//    kept or put in front of a leading digit, up to 50 digits; empty when
//    that field holds no digits.
//  - ParseCNMIValues: the comma-separated values after "+CNMI:" (at most
//    five, each at most 8 characters, blanks removed).
#pragma once
#include <string>
#include <vector>

namespace gw {

struct CMGLEntry {
  unsigned index = 0;
  std::string sender;  // text mode
  std::string body;    // text (text mode) or PDU hex (PDU mode)
};
std::vector<CMGLEntry> ParseCMGLListing(const char* answer, bool textMode);

struct StorageCount {
  std::string name;
  unsigned used = 0;
  unsigned total = 0;
};
struct CPMSState {
  bool answered = false;         // "+CPMS:" was there
  bool reportsStorages = false;  // no control character before the first name
  std::vector<StorageCount> storages;  // the first is the current one
};
CPMSState ParseCPMSQuery(const char* answer);

struct OfferedStorages {
  bool answered = false;
  bool reportsStorages = false;
  bool sr = false, me = false, sm = false, mt = false;
};
OfferedStorages ParseCPMSOffered(const char* answer);

std::string ParseCSCANumber(const char* answer);
std::string ParseCNUMNumber(const char* answer);
std::vector<std::string> ParseCNMIValues(const char* answer);

}  // namespace gw
