// request_params: request parameters and a few headers, looked up by name in
// the raw text of one HTTP request (HTTPRequestBuffer data).
//
// Contract:
//  - Parameters are searched in two zones: the request line (up to the
//    first character below 0x20) and the body (after the empty line that
//    ends the header block); header lines never. A name matches as name + "="
//    without regard to case, and only at a parameter boundary: the start of
//    the zone or after '/', '\', '?' or '&' in the request line, after '?'
//    or '&' in the body. So SubmitUser=a&User=b gives b for User.
//  - Values are URL-decoded ("%XX" and "+"), end at the zone's end, '?' or
//    '&' (and at a blank in the request line; at a blank anywhere for
//    ParsePostValue*), are cut to size - 1 and lose trailing characters of
//    0x20 and below.
//  - GetRequestParameter: request line first, then body; 1 when present,
//    even empty. GetRequestParameterExact finds the same value and gives it
//    exactly as decoded (NUL and control characters kept, nothing trimmed,
//    cut to max bytes), for callers that refuse such characters rather
//    than lose what follows them. GetRequestParameterN: the n-th occurrence (n from 1, 0 acts
//    as 1), request line first. GetRequestParameterName: the n-th name that
//    begins with prefix, as written (not decoded), cut at '=', '?', '&' or
//    a character of 0x20 and below; 1 when not empty. ParsePostValue and
//    ParsePostValueMulti: body only; 1 when the value is not empty.
//  - The request text is only read (the in-place CR repair of
//    FindBodyStart aside).
//  - RequestParamScope: while one lives on a thread, the parameter lookups
//    of that thread in the request it names find the names in a table of
//    the request's parameter boundaries, made at the first lookup, instead
//    of scanning the text again for each name; the answers are the same.
//    The request text must not change while the scope names it: code that
//    replaces or rewrites it calls Forget() first. Scopes do not nest (an
//    inner one is a no-op).
//  - GetRequestParameterPlusKept: as GetRequestParameter, but a '+' in a
//    value found in the body stays '+' (the MMS centre's pages).
//  - Headers are read from the header block only. GetBasicAuthCredentials
//    decodes at most maxEncoded (250) characters of a "Basic" Authorization value and
//    splits at the first ':'; GetUserAgentHeader keeps blanks, GetHostHeader
//    ends at a blank; both at most 100 characters.
#pragma once
#include <cstddef>
#include <string>

namespace core {

int GetRequestParameter(char* request, const char* name, char* value, size_t size);
int GetRequestParameterPlusKept(char* request, const char* name, char* value, size_t size);
int GetRequestParameterExact(char* request, const char* name, std::string& value, size_t max);
int GetRequestParameterN(char* request, const char* name, int n, char* value, size_t size);
int GetRequestParameterName(char* request, const char* prefix, int n, char* name, size_t size);
int ParsePostValue(char* request, const char* name, char* value, size_t size);
int ParsePostValueMulti(char* request, const char* name, int n, char* value, size_t size);

class RequestParamScope {
 public:
  explicit RequestParamScope(char* request);
  ~RequestParamScope();
  RequestParamScope(const RequestParamScope&) = delete;
  RequestParamScope& operator=(const RequestParamScope&) = delete;
  // The request is about to be replaced or rewritten: later lookups scan.
  static void Forget();

 private:
  bool owner_ = false;
};

// Position just after the first name (with its colon) that starts the text
// or follows a character below 0x20; null when absent. Also finds names in
// a body.
const char* FindHeaderAtLineStart(const char* text, const char* name);
void GetBasicAuthCredentials(const char* request, char* user, size_t userSize, char* password,
                             size_t passwordSize, size_t maxEncoded = 250);
void GetUserAgentHeader(const char* request, char* value, size_t size = 101);
void GetHostHeader(const char* request, char* value, size_t size = 101);

}  // namespace core
