// user_pages: /USER and /PASSWORD of the MMS centre (see user_pages.h).
#include "mmsc/web/user_pages.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/debug_log.h"
#include "core/form_token.h"
#include "core/http_serve.h"
#include "core/mmsc_account_form.h"
#include "core/mmsc_accounts.h"
#include "core/passwords.h"
#include "core/request_params.h"
#include "core/util/strutil.h"
#include "core/util/text_escape.h"
#include "mmsc/core/gateway_handoff.h"
#include "mmsc/core/mmsc_logs.h"
#include "mmsc/core/mmsc_template.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/web/operator_blocks.h"
#include "mmsc/web/page_access.h"
#include "mmsc/web/page_limits.h"
#include "mmsc/web/page_reply.h"
#include "mmsc/web/web_login.h"
#include "platform/base/sysclock.h"

namespace mmsc {

namespace {

constexpr char kTag[] = "ProcessUserRequest";
constexpr char kUserRealm[] = "MMSC User Settings";
constexpr char kForgotBody[] =
    "Content-Type: text/html\r\n\r\n<HTML><BODY>\r\nForgot your password?  Click <a href=\"/password\">here</a>.\r\n"
    "</BODY></HTML>\r\n";
// Line limit of the phone settings pages; the other user pages keep SendUserPage's default of
// 1024.
constexpr size_t kPhoneLineLimit = 4096;

// State shared by all connection threads. The mutex guards the two strings only; each RateTable
// has a lock of its own.
struct UserState {
  std::mutex lock;
  std::string lastTestSMS, lastTestMMS;
  RateTable passwordByNumber, passwordByAddress;
};

// Created on first use, which C++ makes thread-safe for a local static, and never deleted, so a
// connection thread still running at exit does not meet a destroyed object.
UserState& State() {
  static UserState* s = new UserState;
  return *s;
}

// The last test recipient rule: true when number was the last one.
bool RepeatsLast(std::string UserState::*last, const std::string& number) {
  // One string serves all users: a number is refused only while it is the latest one, and a test
  // by another number frees it again. With "+1555" stored, a second "+1555" is a repeat; after
  // "+1666" it is accepted. Comparing and storing happen under one lock, so two requests at once
  // cannot both pass. The member pointer lets SMS and MMS share this code while keeping separate
  // strings.
  UserState& s = State();
  std::lock_guard<std::mutex> hold(s.lock);
  if (strcasecmp((s.*last).c_str(), number.c_str()) == 0) return true;
  s.*last = number.substr(0, 250);
  return false;
}

// What the handlers know of the logged-in user for one request. It holds a reference to the
// request and so must not outlive it. LogIn fills the rest, and the handlers take the number from
// here instead of trusting a number in the request.
struct UserLogin {
  explicit UserLogin(WebRequest& r) : req(r) {}
  WebRequest& req;
  MMSCUserRecord rec{};
  std::string number, userName, fullName, password;
  core::AdminSession session;
  ~UserLogin() { std::fill(password.begin(), password.end(), '\0'); }
};

// Puts the session's token into the page, so that its forms can send it back; ProcessUserRequest
// refuses a change that ChangeAllowed does not accept.
core::PageValues UserValues(const UserLogin& u) {
  core::PageValues pv = SitePageValues();
  pv.Set("AdminToken", u.session.token);
  return pv;
}

// Every page shown to a logged-in user goes out through here, which adds the session's headers to
// each reply. The form's URL decides which branch of ProcessUserRequest handles the next post.
void SendUserPage(UserLogin& u, const char* name, core::PageValues pv, const char* postURL, const std::string& message,
                  size_t lineLimit = 1024, const char* notFound = kPageFileNotFound) {
  pv.Set("PostURL", postURL);
  pv.Set("QuitURL", postURL);
  PageReplyOptions options;
  options.extraHeaders = SessionHeaders(u.req, u.session, "/USER");
  options.lineLimit = lineLimit;
  SendTemplatePage(u.req, kUserPageFolder, name, std::move(pv), message, notFound, options);
}

void ShowIndex(UserLogin& u, const std::string& message) {
  core::PageValues pv = UserValues(u);
  pv.Set("UserName", u.userName);
  pv.Set("FullName", u.fullName.empty() ? u.userName : u.fullName);
  pv.Set("PhoneNumber", u.number);
  pv.Set("TestMMSURL", GetTestMMSURL());
  SendUserPage(u, "INDEX", std::move(pv), "/USER", message);
}

// The old number comes from the login and the other fields from the input, so a refused form
// returns with what the user typed, apart from the password.
void ShowEdit(UserLogin& u, const core::MMSCAccountFormInput& in, const std::string& message) {
  core::PageValues pv = UserValues(u);
  pv.Set("OldPhoneNumber", u.number);
  pv.Set("NewPhoneNumber", in.newNumber);
  pv.Set("Alias", in.alias);
  pv.Set("Password", "");  // never sent back
  pv.Set("FullName", in.fullName);
  SendUserPage(u, "EDITACCOUNT", std::move(pv), "/USER/EDIT", message, 1024, kPageNotFound);
}

// Holds the login's values both plain and URL-encoded, so that a template can use them in text as
// well as inside a link.
core::PageRow PhoneRow(const UserLogin& u) {
  return {{"UserName", u.userName, false, {}},
          {"PhoneNumber", u.number, false, {}},
          {"Password", u.password, false, {}},
          {"UserNameURL", core::UrlEncode(u.userName), false, {}},
          {"PhoneNumberURL", core::UrlEncode(u.number), false, {}},
          {"PasswordURL", core::UrlEncode(u.password), false, {}},
          {"AdminToken", u.session.token, false, {}}};
}

void ShowPhone(UserLogin& u, bool manual, const std::string& message) {
  core::PageValues pv = SitePageValues();
  core::PageRow row = PhoneRow(u);
  // The two loops give the page and the rows of the operator blocks the same set of values. Their
  // order matters: with the row added to the page first, this loop would copy the row's own values
  // back into it.
  for (const core::PageValue& v : pv.values) row.push_back(v);
  for (const core::PageValue& v : row) pv.values.push_back(v);
  // Read again for every request, so an edit of the operators' file shows at the next page view.
  std::vector<OperatorSection> sections = ReadOperatorSections(OperatorsIniPath(), u.number);
  if (manual) {
    AddManualOperatorBlock(pv, sections, row);
  } else {
    AddOperatorBlock(pv, sections, row);
  }
  SendUserPage(u, manual ? "PHONESETTINGSMANUAL" : "PHONESETTINGS", std::move(pv), "/USER/PHONE", message,
               kPhoneLineLimit);
}

// The query of the request line: from its first '?' to the first byte of
// 0x20 or below.
std::string RequestQuery(const char* request) {
  const char* q = strchr(request, '?');
  const char* lineEnd = strpbrk(request, "\r\n");
  // A '?' behind the first line end belongs to a header or the body and is no query. The loop
  // below also ends at the terminating NUL, since that is not above 0x20. "GET /USER/PHONE/OTA?a=1
  // HTTP/1.0" gives "a=1".
  if (!q || (lineEnd && q > lineEnd)) return "";
  std::string query;
  for (++q; static_cast<unsigned char>(*q) > 0x20; ++q) query += *q;
  return query;
}

void SendOTA(UserLogin& u) {
  // Without a query there are no settings to send, so the settings page is shown instead.
  if (RequestQuery(u.req.text).empty()) return ShowPhone(u, false, "");
  std::string query = "PhoneNumber=" + core::UrlEncode(u.number);
  // The query for the gateway is built anew from the names the operators' file defines, instead of
  // being passed through. A parameter not named there is dropped, and so is one that is missing or
  // holds text that cannot be stored.
  for (const std::string& name : OTAParameterNames(ReadOperatorSections(OperatorsIniPath(), u.number))) {
    // The number is already in the query, taken from the login; a value from the request must not
    // add a second one.
    if (strcasecmp(name.c_str(), "PhoneNumber") == 0) continue;
    std::string value;
    if (!core::GetRequestParameterExact(u.req.text, name.c_str(), value, 4096) || !IsStorableText(value)) continue;
    query += "&" + core::UrlEncode(name) + "=" + core::UrlEncode(value);
  }
  if (!FetchLocalSystemURL(LocalSystemSendURL(query)))
    return ShowPhone(u, false, "Internal Error - Unable to connect to SMS Gateway to send settings");
  SendUserPage(u, "PHONESETTINGSOTA", UserValues(u), "/USER/PHONE", "");
}

void SendTestSMS(UserLogin& u) {
  // The repeat test comes first and records the number at once, before anything is sent, so a
  // double click on the button sends one message.
  if (RepeatsLast(&UserState::lastTestSMS, u.number)) return ShowIndex(u, "Duplicate request ignored");
  std::string text = PostText(u.req, "TestSMS", 160);
  // An empty or unusable text does not stop the test; a greeting is sent in its place.
  if (text.empty() || !IsStorableText(text)) text = "Hello " + u.userName + ", this is a test message.";
  std::string query = "PhoneNumber=" + core::UrlEncode(u.number) + "&Text=" + core::UrlEncode(text);
  if (!FetchLocalSystemURL(LocalSystemSendURL(query)))
    return ShowIndex(u, "Internal Error - Unable to connect to SMS Gateway to send message");
  WriteMMSCLog("MMSTestSMS", u.req.peer, "", u.number.c_str(), "", "", 0);
  ShowIndex(u, "SMS Message Submitted");
}

void SendTestMMS(UserLogin& u) {
  if (RepeatsLast(&UserState::lastTestMMS, u.number)) return ShowIndex(u, "Duplicate request ignored");
  std::string url = GetTestMMSURL();  // never the form's: the gateway fetches it
  if (url.empty()) return ShowIndex(u, "Internal Error - MMSURL not configured");
  // The '?' is added as "%3F" and the number is encoded here, then the whole URL is encoded once
  // more for the query below. The receiver's decoding of the query therefore gives back a URL that
  // still contains "%3Fid=".
  if (core::FindStringNoCase(url.c_str(), kDemoContentDomain)) url += "%3Fid=" + core::UrlEncode(u.number);
  std::string query = "PhoneNumber=" + core::UrlEncode(u.number) + "&MMSURL=" + core::UrlEncode(url);
  if (!FetchLocalSystemURL(LocalSystemSendURL(query)))
    return ShowIndex(u, "Internal Error - Unable to connect to SMS Gateway to send MMS message");
  // Logged only after the gateway has taken the request, so a failed hand-over leaves no such
  // line.
  WriteMMSCLog("MMSTestMMS", u.req.peer, "", u.number.c_str(), "", "", 0);
  ShowIndex(u, "MMS Message Submitted");
}

void IndexPost(UserLogin& u) {
  if (PostHas(u.req, "UserExit")) {
    // SendRedirect reports whether it has sent a reply; if not, the index page answers, so the
    // request is never left without one.
    if (SendRedirect(u.req, GetCancelRedirectURL())) return;
    return ShowIndex(u, "");
  }
  std::string option = PostText(u.req, "UserOption", 50);
  if (strcasecmp(option.c_str(), "UserEdit") == 0) {
    // Fills the form from the stored account, since nothing has been typed yet. EditPost passes
    // the typed values to the same page after an error.
    core::MMSCAccountFormInput in;
    in.newNumber = u.number;
    in.alias = core::MMSCAlias(u.rec);
    in.fullName = u.fullName;
    return ShowEdit(u, in, "");
  }
  if (strcasecmp(option.c_str(), "UserPhone") == 0) return ShowPhone(u, false, "");
  if (strcasecmp(option.c_str(), "UserTestSMS") == 0) return SendTestSMS(u);
  if (strcasecmp(option.c_str(), "UserTestMMS") == 0) return SendTestMMS(u);
  ShowIndex(u, "");
}

void EditPost(UserLogin& u) {
  // Cancel wins when both buttons are present, and a post without SaveUser changes nothing.
  if (PostHas(u.req, "EditUserCancel") || !PostHas(u.req, "SaveUser")) return ShowIndex(u, "");
  core::MMSCAccountFormInput in;
  in.oldNumber = u.number;  // never the body's
  in.newNumber = PostText(u.req, "NewPhoneNumber", 250);
  in.alias = PostText(u.req, "Alias", 250);
  in.password = PostText(u.req, "Password", 250);
  in.confirm = PostText(u.req, "ConfirmPassword", 250);
  in.fullName = PostText(u.req, "FullName", 250);
  in.keepLimits = true;
  // Checked before the account check and the save. The first field that fails is named in the
  // message, and the form returns with the entries kept.
  for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"PhoneNumber", &in.newNumber},
                                    {"Alias", &in.alias}, {"FullName", &in.fullName}, {"Password", &in.password}}) {
    if (!IsStorableText(*value)) return ShowEdit(u, in, std::string("Invalid characters in ") + name);
  }
  core::MMSCFormAccount old;
  // The check has to run first: it is handed the same old account that the store step then
  // receives, and the store is reached only when the check found no error.
  std::string error = core::CheckMMSCAccountForm(in, old);
  if (error.empty()) error = core::StoreMMSCAccountForm(in, old);
  if (!error.empty()) return ShowEdit(u, in, error);
  // Answers with a redirect instead of a page, so that reloading in the browser does not post the
  // form a second time.
  SendRedirect(u.req, "/USER");
}

// The login of /USER: the account by number or alias, its password exact.
bool LogIn(UserLogin& u) {
  PageLogin login = ReadPageLogin(u.req);
  std::string refusal = std::string("HTTP/1.0 401 Auth Required\r\nWWW-Authenticate: Basic realm=\"") + kUserRealm +
                        "\"\r\n" + kForgotBody;
  // A request without a user name is the browser's first try. It gets the plain challenge and is
  // not recorded as a failed login.
  if (login.user.empty()) {
    SendReply(u.req, refusal);
    return false;
  }
  core::LoginTicket ticket;
  // A non-zero result is the time until which this address or user must wait. The max keeps the
  // time given to LoginRefusal at least 1 ms ahead, even if the wait has run out meanwhile.
  if (uint64_t at = AdmitPageLogin(u.req.peer, login.user, ticket)) {
    SendReply(u.req, LoginRefusal(kUserRealm, std::max(at, MonotonicMs() + 1), kForgotBody));
    return false;
  }
  // The number is tried before the alias, so a name that would match both ways opens the account
  // holding it as its number.
  bool byNumber = core::FindMMSCAccount(login.user, false, u.rec);
  bool found = byNumber || core::FindMMSCAccount(login.user, true, u.rec);
  // For an unknown user the comparison still runs, against a filler one character longer than the
  // given password: with "abc" it is "xxxx", which can never be equal. An account with an empty
  // stored password cannot log in either.
  std::string stored = found ? core::MMSCPassword(u.rec) : std::string(login.password.size() + 1, 'x');
  // An auto-provisioned account's marker is no password, in any case.
  bool ok = core::PasswordEquals(login.password, stored) && found && !stored.empty() && !IsProvisionMarker(stored) &&
            !IsProvisionMarker(login.password);
  std::fill(stored.begin(), stored.end(), '\0');
  if (!ok) {
    // Unknown users and wrong passwords take the same path, so the reply does not tell which of
    // the two it was.
    SendReply(u.req, LoginRefusal(kUserRealm, RecordPageLoginFailure(u.req.peer, login.user), kForgotBody));
    return false;
  }
  RecordPageLoginSuccess(u.req.peer, login.user, ticket);
  u.number = core::MMSCNumber(u.rec);
  // After a login by number the page shows the account's alias; after a login by alias it shows
  // the name as it was typed.
  u.userName = byNumber ? core::MMSCAlias(u.rec) : login.user;
  u.fullName = core::MMSCFullName(u.rec);
  u.password = login.password;
  // The session is opened for the number in the record and not for the typed name, so logging in
  // by number or by alias leads to the same session owner.
  u.session = OpenPageSession(u.req, "mmscuser", u.number);
  return true;
}

bool StartsNoCase(const char* text, const char* prefix) { return strncasecmp(text, prefix, strlen(prefix)) == 0; }

}  // namespace

void ProcessUserRequest(WebRequest& req) {
  req.keepAlive = false;
  const bool post = strncasecmp(req.text, "POST ", 5) == 0;
  char target[1024];
  core::RequestTarget(req.text, target, sizeof target);
  // Sending settings to the phone is an action even when it comes as a GET, so these paths face
  // the same two checks as a post. Only the beginning is compared, so text after it does not
  // matter.
  bool ota = StartsNoCase(target, "/USER/PHONE/OTA");
  // A link from another site may open the pages; it changes nothing.
  if ((post || ota) && core::IsCrossSiteRequest(req.text)) {
    core::WriteDebugLogF(kTag, "Request from another site refused (%s)", req.peer);
    return SendReply(req, "HTTP/1.0 403 Forbidden\r\nContent-Type: text/plain\r\n\r\nRequests from other sites are refused.\r\n");
  }
  UserLogin u{req};
  // LogIn has sent its own reply when it fails. It must run before the token check below, which
  // needs the session that LogIn opens.
  if (!LogIn(u)) return;
  if ((post || ota) && !ChangeAllowed(req, u.session)) {
    core::WriteDebugLogF(kTag, "A form without the session's token refused (%s)", req.peer);
    return SendReply(req, core::kFormTokenRefusal);
  }
  if (ota) return SendOTA(u);
  if (strcasecmp(target, "/USER/EDIT") == 0) return post ? EditPost(u) : ShowIndex(u, "");
  if (strcasecmp(target, "/USER/PHONE/MANUAL") == 0) return ShowPhone(u, true, "");
  if (strcasecmp(target, "/USER/PHONE") == 0) {
    // The exit button posts to the same path as the page itself, so the field decides; any other
    // request here shows the settings again.
    if (post && PostHas(req, "UserPhoneExit")) return ShowIndex(u, "");
    return ShowPhone(u, false, "");
  }
  if (strcasecmp(target, "/USER") == 0) return post ? IndexPost(u) : ShowIndex(u, "");
  // Static files of the user pages come last, so they too are sent only after a login.
  if (!IsServedPageFileName(RestAfterFirstSegment(target))) {
    core::WriteDebugLogF(kTag, "Not served:  %s", core::WithoutControlChars(target).c_str());
    return SendReply(req, kPageNotFound);
  }
  SendPageFolderFile(req, kUserPageFolder, "ProcessSignupRequest");
}

namespace {

// Uses the sign-up folder's templates and needs no login, as the user has lost the password. The
// number is cut to the 250 characters that are read from the form.
void ShowPasswordPage(const WebRequest& req, const char* name, const std::string& number, const std::string& error) {
  core::PageValues pv = SitePageValues();
  pv.Set("PostURL", "/PASSWORD");
  pv.Set("QuitURL", "/PASSWORD");
  pv.Set("PhoneNumber", number.substr(0, 250));
  PageReplyOptions options;
  options.extraHeaders = "X-Frame-Options: DENY\r\nCache-Control: no-cache\r\n";
  SendTemplatePage(req, kSignupPageFolder, name, std::move(pv), error, kPageFileNotFound, options);
}

// The password SMS of an account; the page's error text or empty.
std::string SendPasswordSMS(const WebRequest& req, const MMSCUserRecord& rec) {
  std::string text = MMSCText("SMSPasswordTemplate");
  if (text.empty()) text = kDefaultPasswordTemplate;
  // One byte more than the 1024 characters copied, so the text stays terminated; each replacement
  // is given the full size as its bound.
  std::vector<char> buf(1025, '\0');
  text.copy(buf.data(), buf.size() - 1);
  std::string password = core::MMSCPassword(rec);
  ReplaceText(buf.data(), "@@SystemTitle@@", GetSystemTitle().c_str(), buf.size());
  ReplaceText(buf.data(), "@@UserName@@", core::MMSCAlias(rec).c_str(), buf.size());
  ReplaceText(buf.data(), "@@Password@@", password.c_str(), buf.size());
  // The password is overwritten in each local copy after its last use: here, then in the text
  // buffer, and in the query only after the fetch that needs it.
  std::fill(password.begin(), password.end(), '\0');
  std::string query = "PhoneNumber=" + core::UrlEncode(core::MMSCNumber(rec)) + "&Text=" + core::UrlEncode(buf.data());
  std::fill(buf.begin(), buf.end(), '\0');
  bool sent = FetchLocalSystemURL(LocalSystemSendURL(query));
  std::fill(query.begin(), query.end(), '\0');
  (void)req;
  return sent ? "" : "Internal Error - Unable to connect to SMS Gateway to send message";
}

void RecoverPassword(const WebRequest& req, const std::string& number) {
  uint64_t now = MonotonicMs();
  UserState& s = State();
  // Taken before the account is looked up, so requests for unknown numbers also use up the
  // address's hourly allowance.
  if (!TakeRateSlot(s.passwordByAddress, req.peer, kHourMs, kPasswordRequestsPerAddress, now))
    return ShowPasswordPage(req, "PASSWORD", number, "Too many requests from this address.  Please try again later");
  MMSCUserRecord rec{};
  if (!core::FindMMSCAccount(number, false, rec))
    return ShowPasswordPage(req, "PASSWORD", number, "Phone number not defined to system");
  std::string key = core::MMSCNumber(rec);
  // The key comes from the record and is put in lower case, so different spellings of one number
  // share a single slot.
  for (char& c : key) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // One SMS per interval and number, whichever address asks. The slot is taken before the sending,
  // so of two requests at once only one sends.
  if (!TakeRateSlot(s.passwordByNumber, key, kPasswordSMSIntervalMs, 1, now))
    return ShowPasswordPage(req, "PASSWORD", number,
                            "The password was sent to this phone a short time ago.  Please wait 10 minutes before "
                            "asking again");
  std::string error = SendPasswordSMS(req, rec);
  std::fill(std::begin(rec.password), std::end(rec.password), '\0');
  if (!error.empty()) return ShowPasswordPage(req, "PASSWORD", number, error);
  ShowPasswordPage(req, "PASSWORDSENT", number, "");
}

}  // namespace

void ProcessPasswordRecoveryRequest(WebRequest& req) {
  req.keepAlive = false;
  const bool post = strncasecmp(req.text, "POST ", 5) == 0;
  if (post && core::IsCrossSiteRequest(req.text)) {
    core::WriteDebugLogF("ProcessPasswordRecoveryRequest", "Request from another site refused (%s)", req.peer);
    return SendReply(req, "HTTP/1.0 403 Forbidden\r\nContent-Type: text/plain\r\n\r\nRequests from other sites are refused.\r\n");
  }
  std::string number = PostText(req, "PhoneNumber", 250);
  // Needs both the button and a number. Everything else, a plain GET included, ends in showing the
  // form, with the number kept if one was given.
  if (PostHas(req, "RecoverPassword") && !number.empty()) return RecoverPassword(req, number);
  // The redirect is tried only for a cancel; when it is not sent, the request falls through to the
  // page below.
  if (PostHas(req, "RecoverPasswordCancel") && SendRedirect(req, GetCancelRedirectURL())) return;
  ShowPasswordPage(req, "PASSWORD", number, "");
}

void ClearUserPageStateForTests() {
  UserState& s = State();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.lastTestSMS.clear();
    s.lastTestMMS.clear();
  }
  // Each table is emptied under its own lock, after the state's lock was released, so no two locks
  // are held together.
  for (RateTable* t : {&s.passwordByNumber, &s.passwordByAddress}) {
    std::lock_guard<std::mutex> hold(t->lock);
    t->hits.clear();
  }
}

}  // namespace mmsc
