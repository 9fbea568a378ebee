// verdict: what a refusing check of the MMS service centre answers.
//
// Contract: allowed, or refused with the reason the caller puts into its
// own reply (an MM1 response status, an SMTP error, ...).
#pragma once
#include <string>

namespace mmsc {

struct Verdict {
  bool allowed = true;
  std::string reason;
};

inline Verdict Refused(std::string reason) { return Verdict{false, std::move(reason)}; }

}  // namespace mmsc
