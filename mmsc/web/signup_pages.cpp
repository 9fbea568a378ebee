// signup_pages: /SIGNUP (see signup_pages.h).
#include "mmsc/web/signup_pages.h"

#include <strings.h>

#include <vector>

#include "core/debug_log.h"
#include "core/form_token.h"
#include "core/http_serve.h"
#include "core/mmsc_accounts.h"
#include "core/passwords.h"
#include "core/queue_create.h"
#include "core/util/strutil.h"
#include "mmsc/core/mmsc_logs.h"
#include "mmsc/core/mmsc_template.h"
#include "mmsc/core/page_helpers.h"
#include "mmsc/web/page_access.h"
#include "mmsc/web/page_limits.h"
#include "mmsc/web/page_reply.h"
#include "platform/base/sysclock.h"
#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

constexpr char kTag[] = "ProcessSignupRequest";
constexpr char kInvalidCode[] = "Invalid authorisation code.  Please re-enter";
constexpr char kBadFormat[] =
    "Invalid format for phone number, please use international format (+CountryCodePhoneNumber).  Examples:  "
    "USA - +12125551210,  UK - +447778001210";
constexpr char kRegistered[] = "Phone number is already registered to this system";
// Counts the '+' too, which leaves at most 48 digits.
constexpr size_t kMaxNumber = 49;

// The fields of the sign-up forms. No sign-up session is kept between the steps: each page is
// filled with the number and the code, and each handler reads and checks again what it needs from
// its own post.
struct SignupForm {
  std::string number, code, alias, fullName, password;
  ~SignupForm() { std::fill(password.begin(), password.end(), '\0'); }
};

// Sets the same values for every template, whichever of them it uses. Post and quit share one URL
// because the handlers tell a cancel by the SignUpCancel field and not by the path.
void ShowPage(const WebRequest& req, const char* name, const char* postURL, const SignupForm& f,
              const std::string& error) {
  core::PageValues pv = SitePageValues();
  pv.Set("PostURL", postURL);
  pv.Set("QuitURL", postURL);
  pv.Set("PhoneNumber", f.number);
  pv.Set("AuthCode", f.code);
  pv.Set("EMailAlias", f.alias);
  pv.Set("FullName", f.fullName);
  pv.Set("Password", f.password);
  PageReplyOptions options;
  options.extraHeaders = "X-Frame-Options: DENY\r\nCache-Control: no-cache\r\n";
  SendTemplatePage(req, kSignupPageFolder, name, std::move(pv), error, kPageFileNotFound, options);
}

// This and the next two functions tie a template to the route that handles its form. A handler
// picks the next step by the page it shows: showing AUTHCODE makes the next post go to
// AuthCodePost.
void ShowIndex(const WebRequest& req, const SignupForm& f, const std::string& error) {
  ShowPage(req, "INDEX", "/SIGNUP", f, error);
}
void ShowAuthCode(const WebRequest& req, const SignupForm& f, const std::string& error) {
  ShowPage(req, "AUTHCODE", "/SIGNUP/AUTHCODE", f, error);
}
void ShowAccount(const WebRequest& req, const SignupForm& f, const std::string& error) {
  ShowPage(req, "ACCOUNT", "/SIGNUP/ACCOUNT", f, error);
}

// A text in a buffer of 1025 bytes (at most 1024 characters).
std::vector<char> TextBuffer(const std::string& text) {
  // The buffer is filled with zeros and the copy stops one short of its size, so the text stays
  // terminated although copy() writes no terminator. ReplaceText then edits it in place within
  // that size.
  std::vector<char> buf(1025, '\0');
  text.copy(buf.data(), buf.size() - 1);
  return buf;
}

// "Q/" is joined on without a separator, so the data directory has to end in one.
std::string QueueFolder() {
  char data[4096] = "";
  GetProgramDataDirectory(data);
  return std::string(data) + "Q/";
}

bool HasAccount(const std::string& number) {
  MMSCUserRecord rec{};
  return core::FindMMSCAccount(number, false, rec);
}

void IndexPost(const WebRequest& req) {
  SignupForm f;
  // A cancel is looked for before any field is read, so it works with an empty or malformed
  // number. The index page is the fallback when no redirect was sent.
  if (PostHas(req, "SignUpCancel")) {
    if (SendRedirect(req, GetCancelRedirectURL())) return;
    return ShowIndex(req, f, "");
  }
  f.number = PostText(req, "PhoneNumber", 250);
  if (f.number.empty()) return ShowIndex(req, f, "Please enter your phone number");
  // The format and the existing account are checked before a code is asked for, so a number that
  // cannot sign up never gets as far as IssueSignupCode.
  if (!IsSignupPhoneNumber(f.number)) return ShowIndex(req, f, kBadFormat);
  if (HasAccount(f.number)) return ShowIndex(req, f, kRegistered);
  IssuedCode issued = IssueSignupCode(f.number, req.peer, MonotonicMs());
  if (issued.result == CodeIssue::kAddressLimit)
    return ShowIndex(req, f, "Too many authorisation codes asked for from this address.  Please try again later");
  // Only a new code leads to an SMS. Where the number still has a live one, the user goes straight
  // to the code page and types the code already received.
  if (issued.result == CodeIssue::kNewCode) {
    std::string text = MMSCText("SMSAuthCodeTemplate");
    if (text.empty()) text = kDefaultAuthCodeTemplate;
    std::vector<char> buf = TextBuffer(text);
    // Only the title is filled in here. @@AUTHCODE@@ has to survive this step, because
    // SendSignupAuthCode refuses a text without it and puts the code in itself.
    ReplaceText(buf.data(), "@@SystemTitle@@", GetSystemTitle().c_str(), buf.size());
    SendSignupAuthCode(req.peer, f.number, buf.data(), issued.code);
  }
  ShowAuthCode(req, f, "");
}

void AuthCodePost(const WebRequest& req) {
  SignupForm f;
  f.number = PostText(req, "PhoneNumber", 250);
  // The number is read before the cancel test so that the index page comes back with it filled in.
  if (PostHas(req, "SignUpCancel")) return ShowIndex(req, f, "");
  if (!IsSignupPhoneNumber(f.number)) return ShowIndex(req, f, kBadFormat);
  f.code = PostText(req, "AuthCode", 20);
  if (f.code.empty()) return ShowAuthCode(req, f, "Please enter your authorisation code");
  // A match hands the code on inside the account form, since AccountPost checks it once more. A
  // wrong code keeps the user on this step, while a void one leads back to the number step, where
  // a new code can be asked for.
  switch (CheckSignupCode(f.number, f.code, MonotonicMs())) {
    case CodeCheck::kMatch:
      return ShowAccount(req, f, "");
    case CodeCheck::kWrong:
      break;
    case CodeCheck::kVoid:
      f.code.clear();
      return ShowIndex(req, f, "The authorisation code is no longer valid.  Please ask for a new one");
  }
  f.code.clear();
  ShowAuthCode(req, f, kInvalidCode);
}

// The account step's checks, in order; the error text or empty.
std::string AccountError(const SignupForm& f, const std::string& confirm) {
  // Comparing comes before the test for empty: with only the second field filled the user reads
  // that the fields differ, and with both empty that a password is required.
  if (!core::PasswordEquals(f.password, confirm)) return "Password fields do not match.";
  if (f.password.empty()) return "Password is required";
  if (f.alias.empty()) return "MMS E-Mail Account name is required";
  for (const auto& [name, value] : {std::pair<const char*, const std::string*>{"EMailAlias", &f.alias},
                                    {"FullName", &f.fullName}, {"Password", &f.password}}) {
    if (!IsStorableText(*value)) return std::string("Invalid characters in ") + name;
  }
  // An alias that already belongs to this same number is no clash; only another owner is refused.
  std::string owner = core::MMSCAliasOwner(f.alias);
  if (!owner.empty() && strcasecmp(owner.c_str(), f.number.c_str()) != 0)
    return "E-Mail Account " + f.alias + " is already in use";
  // The number step made this check too, but an account may have been created since then.
  if (HasAccount(f.number)) return kRegistered;
  return "";
}

void AccountPost(const WebRequest& req) {
  SignupForm f;
  f.number = PostText(req, "PhoneNumber", 250);
  f.code = PostText(req, "AuthCode", 20);
  f.alias = PostText(req, "EMailAlias", 250);
  f.fullName = PostText(req, "FullName", 250);
  f.password = PostText(req, "Password1", 250);
  std::string confirm = PostText(req, "Password2", 250);
  // Builds a new form with the number alone, so the code and the password just posted do not go
  // into the page.
  if (PostHas(req, "SignUpCancel")) return ShowAuthCode(req, SignupForm{f.number, "", "", "", ""}, "");
  if (!IsSignupPhoneNumber(f.number)) return ShowIndex(req, SignupForm{f.number, "", "", "", ""}, kBadFormat);
  // The code is checked again because a post can arrive at this path without having passed the
  // code step. This is the check that guards the creation of the account.
  if (CheckSignupCode(f.number, f.code, MonotonicMs()) != CodeCheck::kMatch)
    return ShowAuthCode(req, SignupForm{f.number, "", "", "", ""}, kInvalidCode);
  std::string error = AccountError(f, confirm);
  std::fill(confirm.begin(), confirm.end(), '\0');
  if (error.empty()) {
    MMSCUserRecord rec = core::MakeMMSCRecord(f.number, f.alias, f.password, f.fullName, 0, 0);
    core::MMSCSaveOutcome out = core::SaveMMSCAccount(rec, nullptr);
    std::fill(std::begin(rec.password), std::end(rec.password), '\0');
    // Reached when the alias was taken between AccountError's look-up and the save, so the save's
    // own result has to be heeded as well.
    if (out.result == core::MMSCSaveResult::kAliasTaken) error = "E-Mail Account " + f.alias + " is already in use";
    if (out.result == core::MMSCSaveResult::kStoreFailed) error = "Error adding user";
  }
  // The code stays in the form and is not forgotten yet, so the user can correct the entry and
  // post again without asking for another SMS.
  if (!error.empty()) {
    f.password.clear();
    return ShowAccount(req, f, error);
  }
  // Comes only after the account is stored; dropping the code earlier would make a retry after a
  // failed save impossible.
  ForgetSignupCode(f.number);
  WriteMMSCLog("MMSCreatedUserAccount", req.peer, "", f.number.c_str(), "", "", 0);
  f.password.clear();  // never shown again
  ShowPage(req, "SUCCESS", "/SIGNUP/SUCCESS", f, "");
}

}  // namespace

bool IsSignupPhoneNumber(const std::string& number) {
  // The size test comes first so that number[1] exists. "+447778001210" passes; "+" alone, "+0123"
  // and "0044777" do not.
  if (number.size() < 2 || number.size() > kMaxNumber || number[0] != '+' || number[1] == '0') return false;
  for (size_t i = 1; i < number.size(); ++i) {
    if (number[i] < '0' || number[i] > '9') return false;
  }
  return true;
}

bool SendSignupAuthCode(const char* peer, const std::string& number, const std::string& text,
                        const std::string& code) {
  if (text.find("@@AUTHCODE@@") == std::string::npos) return false;
  std::vector<char> data = TextBuffer(text);
  ReplaceText(data.data(), "@@AUTHCODE@@", code.c_str(), data.size());
  // The file is read line by line, so control characters are taken out of the number and the text:
  // a line end in either would start a line of its own.
  std::string body =
      "[SMS]\r\nSubmittedBy=SYSTEM - MMS SignUpAuth\r\nPhoneNumber=" + core::WithoutControlChars(number) +
      "\r\nData=" + core::WithoutControlChars(data.data()) + "\r\n";
  core::NewQueueFile f;
  if (!core::CreateMessageFile(f, QueueFolder(), "req")) {
    core::WriteDebugLog("SendSignupAuthCode", "Unable to create the sign-up code's queue file");
    return false;
  }
  // The file is published only once the whole body is written. If either step fails the unfinished
  // file is discarded, so the queue never receives half a message.
  if (!f.file.WriteAll(body) || !core::PublishQueueFile(f)) {
    core::DiscardQueueFile(f);
    core::WriteDebugLog("SendSignupAuthCode", "Unable to write the sign-up code's queue file");
    return false;
  }
  // The log line names the file without its folder.
  size_t slash = f.path.rfind('/');
  std::string name = slash == std::string::npos ? f.path : f.path.substr(slash + 1);
  WriteMMSCLog("MMSSignUpAuth", peer, "", number.c_str(), "", name.c_str(), 0);
  return true;
}

void ProcessSignupRequest(WebRequest& req) {
  req.keepAlive = false;
  const bool post = strncasecmp(req.text, "POST ", 5) == 0;
  char target[1024];
  core::RequestTarget(req.text, target, sizeof target);
  struct Route {
    const char* path;
    void (*post)(const WebRequest&);
  };
  // Whole paths are compared, so the order of the entries does not matter. The form of the success
  // page has nothing left to process and just leads on to the user pages.
  static constexpr Route kRoutes[] = {{"/SIGNUP/AUTHCODE", AuthCodePost},
                                      {"/SIGNUP/ACCOUNT", AccountPost},
                                      {"/SIGNUP/SUCCESS", [](const WebRequest& r) { SendRedirect(r, "/USER"); }},
                                      {"/SIGNUP", IndexPost}};
  for (const Route& route : kRoutes) {
    if (strcasecmp(target, route.path) != 0) continue;
    // Any other method on a step's path starts over with a blank form, so a later step cannot be
    // opened by its URL.
    if (!post) return ShowIndex(req, SignupForm{}, "");
    if (core::IsCrossSiteRequest(req.text)) {
      core::WriteDebugLogF(kTag, "Request from another site refused (%s)", req.peer);
      return SendReply(req, "HTTP/1.0 403 Forbidden\r\nContent-Type: text/plain\r\n\r\nRequests from other sites are refused.\r\n");
    }
    return route.post(req);
  }
  // Reached by paths that are no step, whatever the method. The name is tested before the folder
  // is touched, and it is logged without control characters so that it stays on one log line.
  if (!IsServedPageFileName(RestAfterFirstSegment(target))) {
    core::WriteDebugLogF(kTag, "Not served:  %s", core::WithoutControlChars(target).c_str());
    return SendReply(req, kPageNotFound);
  }
  SendPageFolderFile(req, kSignupPageFolder, kTag);
}

}  // namespace mmsc
