// vantrel-accounts: list, show, add, change and delete the accounts of the
// SMS user store (<VANTREL_HOME>/PRIVATE/SMSUSERS.DB), and the MMS service
// centre's service-provider accounts (VASPIN/<account>/VASP.INI of its
// VASP configuration root, through Dravon).
//
// Passwords are never printed ("****" when one is set). "--password -"
// reads the password from the first line of standard input, so that it
// does not show in the process list. Exit codes: 0 done, 1 the account is
// missing (show, change, delete) or already present (add), 2 bad command
// line, 3 the store cannot be opened or written.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "gateway/settings/account_store.h"
#include "platform/base/osfile.h"
#include "platform/base/paths.h"
#include "platform/dravon/dravon.h"
#include "platform/quillet/ini_password.h"
#include "platform/quillet/quillet.h"
#include "tools/data_folder_note.h"

namespace {

// Carries out one account command per run and turns its outcome into the process exit code. main
// hands the arguments to Run, which settles the data folder first and then works on the SMS user
// store itself or passes on to SetAdmin or VASPCommand. Changes are read-modify-write: the found
// record is loaded, the options are laid over it and the whole record is written back, so fields
// not named on the command line keep their values. Fail prints the reason and returns the code it
// is given, which lets a refusal be a single return statement.
enum Exit { kOk = 0, kNoAccount = 1, kUsage = 2, kStoreError = 3 };

// Record fields by byte offset and width, as the administration pages
// store them; text fields hold at most width - 1 characters and a NUL.
// Fields the record names are taken from it; the full name lies inside its
// wider password field.
constexpr size_t kNameOffset = offsetof(SMSAccountRecord, userName);
constexpr size_t kNameWidth = sizeof(SMSAccountRecord::userName);
// The password width is a literal because the record's password member also spans the full name.
// SetText zeroes the whole width it is given, so sizeof here would wipe the full name whenever a
// password is set.
constexpr size_t kPasswordOffset = offsetof(SMSAccountRecord, password), kPasswordWidth = 51;
// The full name has no member of its own, so its place is counted from the start of the record:
// bytes 102 to 202, for at most 100 characters and a NUL.
constexpr size_t kFullNameOffset = 102, kFullNameWidth = 101;
constexpr size_t kWebDisabledOffset = offsetof(SMSAccountRecord, webLoginDisabled);
constexpr size_t kSmppLoginOffset = offsetof(SMSAccountRecord, smppLoginEnabled);
constexpr size_t kSmtpLoginOffset = offsetof(SMSAccountRecord, smtpLoginEnabled);
constexpr size_t kDailyOffset = offsetof(SMSAccountRecord, dailyLimit);
constexpr size_t kMonthlyOffset = offsetof(SMSAccountRecord, monthlyLimit);
constexpr size_t kRestrictIPOffset = offsetof(SMSAccountRecord, restrictIP);
constexpr size_t kRestrictIPWidth = sizeof(SMSAccountRecord::restrictIP);
constexpr size_t kSenderOffset = offsetof(SMSAccountRecord, forcedSender);
constexpr size_t kSenderWidth = sizeof(SMSAccountRecord::forcedSender);
constexpr size_t kThrottleOffset = offsetof(SMSAccountRecord, throttleSpeed);
constexpr size_t kThrottleWidth = sizeof(SMSAccountRecord::throttleSpeed);
constexpr size_t kWebOptionsOffset = offsetof(SMSAccountRecord, webOptions);
constexpr size_t kAdminOffset = offsetof(SMSAccountRecord, adminFlag);
constexpr size_t kReceiveOffset = offsetof(SMSAccountRecord, receiveFlag);
// An account counts as administrator only when the flag byte equals this mark; any other value, 1
// included, is shown as "no". The receive flag differs: there any nonzero byte means yes.
constexpr uint8_t kAdminMark = 'j';

struct WebOptionName {
  uint8_t code;
  const char* name;
};
// Searched in both directions, by name in ParseWebOptions and by code in WebOptionsText. Code 0
// has no row but is displayed as Advanced too, so "--web-options Advanced" stores 176 while
// "--web-options 0" stores 0.
const WebOptionName kWebOptions[] = {
    {176, "Advanced"}, {177, "TextOnly"}, {178, "SMSMMS"}, {179, "SMSWAPMM"}, {180, "SMSMMSWAPMM"},
};

const char kUsageText[] =
    "Usage: vantrel-accounts COMMAND [ARGS]\n"
    "Manages the accounts of the SMS user store: the logins of the send API and\n"
    "the web pages, with their limits. The gateway need not be stopped.\n"
    "  list                 list the accounts\n"
    "  show NAME            show one account\n"
    "  add NAME [OPTIONS]   add an account\n"
    "  change NAME [OPTIONS]\n"
    "  delete NAME\n"
    "  set-admin USER       set the administrator of the /ADMIN pages: AdminUser and\n"
    "                       AdminPassword of KORVEL.INI; the password is read from the\n"
    "                       first line of standard input and stored scrambled\n"
    "Options:\n"
    "  --password P (P '-' reads it from standard input)   --full-name TEXT\n"
    "  --daily N  --monthly N (0 = the defaults)   --sender ADDRESS   --restrict-ip LIST\n"
    "  --throttle M/S/N (SMPP: M submits per S seconds, N connections)\n"
    "  --web-options N|Advanced|TextOnly|SMSMMS|SMSWAPMM|SMSMMSWAPMM\n"
    "  --admin | --no-admin   --receive | --no-receive   --web-disabled | --web-enabled\n"
    "  --smpp | --no-smpp   --smtp | --no-smtp\n"
    "Service-provider accounts of the MMS service centre (VASPIN/NAME/VASP.INI):\n"
    "  vasp-add NAME [VASP OPTIONS]     the password is the first line of standard input\n"
    "                                   (an empty line: none; an account named by an IPv4\n"
    "                                   address without one logs in by its address alone)\n"
    "  vasp-change NAME [VASP OPTIONS]  --password reads a new one from standard input\n"
    "  vasp-show NAME   vasp-delete NAME (removes VASP.INI; counters and quotas stay)\n"
    "VASP options: --mm7 | --no-mm7  --smtp | --no-smtp  --http-post | --no-http-post\n"
    "  --daily N  --monthly N (0 = no limit)  --sender ADDRESS  --force-sender | --no-force-sender\n"
    "  --ip LIST (addresses or patterns, ',' or ';' between; empty = any address)\n"
    "The store is $VANTREL_HOME/PRIVATE/SMSUSERS.DB (default /var/lib/vantrel/); the data folder\n"
    "used is named on standard error, and a missing one is an error unless --create-home is given.\n"
    "Exit codes: 0 done, 1 no such account (or already present for add), 2 bad command line,\n"
    "3 the store cannot be opened or written.\n"
    "Operator's guide: docs/guide.md (Accounts; Quotas and credit).\n";

// Byte access lets the option tables address any field by offset alone, including the full name,
// which is not a member.
uint8_t* Bytes(SMSAccountRecord& r) { return reinterpret_cast<uint8_t*>(&r); }
const uint8_t* Bytes(const SMSAccountRecord& r) { return reinterpret_cast<const uint8_t*>(&r); }

std::string GetText(const SMSAccountRecord& r, size_t offset, size_t width) {
  const char* p = reinterpret_cast<const char*>(Bytes(r) + offset);
  // The bound keeps the read inside the field even if no NUL is stored there: a 51-byte field
  // yields at most 50 characters.
  return std::string(p, strnlen(p, width - 1));
}

void SetText(SMSAccountRecord& r, size_t offset, size_t width, const std::string& v) {
  // Zeroing the full width first removes the tail of a longer earlier value and supplies the NUL.
  // With a width of 51, a 50-character value is copied whole and a longer one is cut to 50; the
  // callers refuse longer text beforehand.
  memset(Bytes(r) + offset, 0, width);
  memcpy(Bytes(r) + offset, v.data(), v.size() < width ? v.size() : width - 1);
}

uint32_t GetU32(const SMSAccountRecord& r, size_t offset) {
  const uint8_t* p = Bytes(r) + offset;  // little-endian on disk
  // Built byte by byte, so neither alignment nor the host's byte order matters: 10 27 00 00 (hex)
  // gives 0x2710, which is 10000. The top byte is widened to unsigned before its shift, because
  // 128 or more shifted by 24 would not fit a signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void SetU32(SMSAccountRecord& r, size_t offset, uint32_t v) {
  uint8_t* p = Bytes(r) + offset;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool ParseU32(const std::string& s, uint32_t& out) {
  // Ten digits are enough for 4294967295 and keep the 64-bit sum far from overflow. Leading zeros
  // count towards the ten. Signs and blanks fail the digit test below, and out is left alone on
  // every failure.
  if (s.empty() || s.size() > 10) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // Catches ten-digit values that are still too large, such as 4294967296.
  if (v > 0xFFFFFFFFu) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

bool ParseWebOptions(const std::string& s, uint8_t& out) {
  // Names are tried first, ignoring case; anything else must be a decimal number from 0 to 255.
  // Numbers without a name in the table are accepted as well, and WebOptionsText prints them bare.
  for (const auto& w : kWebOptions)
    if (strcasecmp(s.c_str(), w.name) == 0) {
      out = w.code;
      return true;
    }
  uint32_t v;
  if (!ParseU32(s, v) || v > 255) return false;
  out = static_cast<uint8_t>(v);
  return true;
}

std::string WebOptionsText(uint8_t code) {
  if (code == 0) return "0 (Advanced)";
  for (const auto& w : kWebOptions)
    if (w.code == code) return std::to_string(code) + " (" + w.name + ")";
  return std::to_string(code);
}

bool HasControl(const std::string& s) {
  // The loop variable is unsigned so that the bytes of UTF-8 text, 0x80 and above, pass. As signed
  // chars they would be negative and count as control characters.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// An account name is also a folder name under the users' folder.
const char* NameProblem(const std::string& name) {
  if (name.empty()) return "the account name is empty";
  if (name.size() > kNameWidth - 1) return "the account name is longer than 50 characters";
  // Keeps the name a single folder component: a separator would lead into another folder, and the
  // ban on a leading dot also covers "." and "..".
  if (name.find_first_of("\\/:") != std::string::npos || name[0] == '.')
    return "the account name may not contain '\\', '/' or ':' nor begin with '.'";
  if (HasControl(name)) return "the account name may not contain control characters";
  return nullptr;
}

int Fail(int code, const std::string& msg) {
  std::cerr << "vantrel-accounts: " << msg << "\n";
  return code;
}

// Applies the options args[from..] to rec (negations only for change).
// readStdin false only checks "--password -" without reading it.
int ApplyOptions(const std::vector<std::string>& args, size_t from, bool change, bool readStdin,
                 SMSAccountRecord& rec) {
  struct TextOpt {
    const char* opt;
    size_t offset, width;
    const char* what;
  };
  const TextOpt textOpts[] = {
      {"--password", kPasswordOffset, kPasswordWidth, "password"},
      {"--full-name", kFullNameOffset, kFullNameWidth, "full name"},
      {"--sender", kSenderOffset, kSenderWidth, "forced sender"},
      {"--restrict-ip", kRestrictIPOffset, kRestrictIPWidth, "restrict-IP list"},
      {"--throttle", kThrottleOffset, kThrottleWidth, "throttle speed"},
  };
  // One row sets one byte to a fixed value. The negations are marked changeOnly since a new record
  // starts zeroed and has nothing to switch off.
  struct FlagOpt {
    const char* opt;
    size_t offset;
    uint8_t value;
    bool changeOnly;
  };
  const FlagOpt flagOpts[] = {
      {"--admin", kAdminOffset, kAdminMark, false},     {"--no-admin", kAdminOffset, 0, true},
      {"--receive", kReceiveOffset, 1, false},          {"--no-receive", kReceiveOffset, 0, true},
      {"--web-disabled", kWebDisabledOffset, 1, false}, {"--web-enabled", kWebDisabledOffset, 0, true},
      {"--smpp", kSmppLoginOffset, 1, false},           {"--no-smpp", kSmppLoginOffset, 0, true},
      {"--smtp", kSmtpLoginOffset, 1, false},           {"--no-smtp", kSmtpLoginOffset, 0, true},
  };

  // A flag uses one argument and every other option two, the second being skipped by the extra
  // increment at the end of the loop. Options are applied in order, so of two that set the same
  // field the later one wins.
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool done = false;
    for (const auto& f : flagOpts) {
      if (a != f.opt) continue;
      if (f.changeOnly && !change) return Fail(kUsage, a + " is only for change");
      Bytes(rec)[f.offset] = f.value;
      done = true;
    }
    if (done) continue;
    // At the last argument a misspelled flag cannot be told from an option lacking its value,
    // hence the message that names both.
    if (i + 1 >= args.size()) return Fail(kUsage, "unknown option or missing value: " + a);
    std::string v = args[i + 1];
    for (const auto& t : textOpts) {
      if (a != t.opt) continue;
      // Standard input can be consumed only once, so it is read in the second of Run's two passes.
      // In the checking pass the "-" itself is treated as the value and lands in a record that is
      // thrown away.
      if (a == "--password" && v == "-" && readStdin) {
        // End of input and an empty line both give an empty password, which SetText stores as
        // none. The carriage return is dropped so that lines ending in CR LF give the same
        // password.
        if (!std::getline(std::cin, v)) v.clear();
        if (!v.empty() && v.back() == '\r') v.pop_back();
      }
      // Tested after the read above, so a password from standard input obeys the same limits as
      // one on the command line. Such a refusal comes when the store is already open, but before
      // anything is written.
      if (v.size() > t.width - 1)
        return Fail(kUsage, std::string("the ") + t.what + " is longer than " + std::to_string(t.width - 1) +
                                " characters");
      if (HasControl(v))
        return Fail(kUsage, std::string("the ") + t.what + " may not contain control characters");
      SetText(rec, t.offset, t.width, v);
      done = true;
    }
    if (a == "--daily" || a == "--monthly") {
      uint32_t n;
      if (!ParseU32(v, n)) return Fail(kUsage, a + " needs a number from 0 to 4294967295, not \"" + v + "\"");
      SetU32(rec, a == "--daily" ? kDailyOffset : kMonthlyOffset, n);
      done = true;
    } else if (a == "--web-options") {
      uint8_t code;
      if (!ParseWebOptions(v, code))
        return Fail(kUsage, "--web-options needs 0-255 or a variant name, not \"" + v + "\"");
      Bytes(rec)[kWebOptionsOffset] = code;
      done = true;
    }
    if (!done) return Fail(kUsage, "unknown option: " + a);
    ++i;
  }
  return kOk;
}

// Zero in a user record stands for the default limits, not for no limit; ShowVASP prints zero as
// "none" because it has that other meaning there.
std::string Limit(uint32_t v) { return v == 0 ? "default" : std::to_string(v); }
const char* YesNo(bool b) { return b ? "yes" : "no"; }

void Show(const SMSAccountRecord& r) {
  const uint8_t* b = Bytes(r);
  std::string pw = GetText(r, kPasswordOffset, kPasswordWidth);
  printf("Name:           %s\n", GetText(r, kNameOffset, kNameWidth).c_str());
  printf("Password:       %s\n", pw.empty() ? "(none)" : "****");
  printf("Full name:      %s\n", GetText(r, kFullNameOffset, kFullNameWidth).c_str());
  printf("Web login:      %s\n", b[kWebDisabledOffset] ? "disabled" : "enabled");
  printf("SMPP login:     %s\n", YesNo(b[kSmppLoginOffset]));
  printf("SMTP login:     %s\n", YesNo(b[kSmtpLoginOffset]));
  printf("Daily limit:    %s\n", Limit(GetU32(r, kDailyOffset)).c_str());
  printf("Monthly limit:  %s\n", Limit(GetU32(r, kMonthlyOffset)).c_str());
  printf("Restrict IP:    %s\n", GetText(r, kRestrictIPOffset, kRestrictIPWidth).c_str());
  printf("Forced sender:  %s\n", GetText(r, kSenderOffset, kSenderWidth).c_str());
  printf("Throttle speed: %s\n", GetText(r, kThrottleOffset, kThrottleWidth).c_str());
  printf("Web options:    %s\n", WebOptionsText(b[kWebOptionsOffset]).c_str());
  printf("Administrator:  %s\n", YesNo(b[kAdminOffset] == kAdminMark));
  printf("Receive:        %s\n", YesNo(b[kReceiveOffset] != 0));
}

std::string StorePath() {
  char dir[MAX_PATH];
  GetPrivateDataDirectory(dir);
  // The file name is appended without a separator, so this relies on the directory text already
  // ending in one.
  return std::string(dir) + "SMSUSERS.DB";
}

// Opens the store; prints the reason when it fails. A store that was
// never made reads as empty: h stays null and the result is true.
bool Open(SMSUserHandle& h, bool write) {
  h = nullptr;
  std::string path = StorePath();
  // Only a missing file counts as an empty store. Any other access failure goes on to the real
  // open, so that it is reported instead of passing for an empty list. When writing, the check is
  // skipped and the open call decides.
  if (!write && access(path.c_str(), F_OK) != 0 && errno == ENOENT) return true;
  if (SMSOpenUserFile(&h, write ? (GENERIC_READ | GENERIC_WRITE) : GENERIC_READ)) return true;
  std::cerr << "vantrel-accounts: cannot open the user store " << path
            << " (unreadable, or not a user store)\n";
  return false;
}

int List() {
  SMSUserHandle h;
  if (!Open(h, false)) return kStoreError;
  printf("%-30s %-5s %-7s %-8s %-10s %s\n", "Name", "Admin", "Receive", "Web", "Daily", "Monthly");
  SMSAccountRecord r;
  // Records are fetched by index from 0 until the call reports none. For a store that was never
  // made the handle is null here and is passed on as it is, so only the heading is expected.
  for (int i = 0; SMSGetUserRecord(h, i, &r); ++i) {
    const uint8_t* b = Bytes(r);
    printf("%-30s %-5s %-7s %-8s %-10s %s\n", GetText(r, kNameOffset, kNameWidth).c_str(),
           YesNo(b[kAdminOffset] == kAdminMark), YesNo(b[kReceiveOffset] != 0),
           b[kWebDisabledOffset] ? "disabled" : "enabled", Limit(GetU32(r, kDailyOffset)).c_str(),
           Limit(GetU32(r, kMonthlyOffset)).c_str());
  }
  SMSCloseUserFile(h);
  return kOk;
}

// AdminUser and the scrambled AdminPassword of [KORVEL].
int SetAdmin(const std::vector<std::string>& args) {
  if (args.size() != 2) return Fail(kUsage, "set-admin takes the user name; the password comes on standard input");
  const std::string& user = args[1];
  if (user.empty() || HasControl(user) || user.size() > 250) return Fail(kUsage, "the user name is empty or not usable");
  std::string password;
  if (!std::getline(std::cin, password)) password.clear();
  if (!password.empty() && password.back() == '\r') password.pop_back();
  // An administrator must have a password, so end of input or an empty line is refused here,
  // unlike for user accounts, where it means none.
  if (password.empty() || HasControl(password) || password.size() > 99)
    return Fail(kUsage, "the password (first line of standard input) is empty, too long or holds control characters");
  std::string stored = core::ScrambleINIPassword(core::kINIPasswordKey, password);
  // The plain text is overwritten as soon as the scrambled form exists, before the INI file is
  // touched.
  std::fill(password.begin(), password.end(), '\0');
  // Two separate writes, user name first; if that one fails, the password is not attempted.
  if (!SMSIniWriteProfileString("KORVEL", "AdminUser", user.c_str()) ||
      !SMSIniWriteProfileString("KORVEL", "AdminPassword", stored.c_str()))
    return Fail(kStoreError, "could not write KORVEL.INI");
  std::cout << "Administrator " << user << " set.\n";
  return kOk;
}

// ---- Service-provider accounts

// Applies the VASP options args[from..] to rec; change allows the
// negations and --password (setting readPassword).
int ApplyVASPOptions(const std::vector<std::string>& args, size_t from, bool change, VASPUserRecord& rec,
                     bool& readPassword) {
  // Each row names its field by member pointer, so one loop serves all the flags. A value of 0
  // doubles as the mark of a negation, which is refused unless an account is being changed.
  struct FlagOpt {
    const char* opt;
    uint8_t VASPUserRecord::*field;
    uint8_t value;
  };
  const FlagOpt flags[] = {
      {"--mm7", &VASPUserRecord::allowMM7, 1},           {"--no-mm7", &VASPUserRecord::allowMM7, 0},
      {"--smtp", &VASPUserRecord::allowSMTP, 1},         {"--no-smtp", &VASPUserRecord::allowSMTP, 0},
      {"--http-post", &VASPUserRecord::allowHTTPPost, 1}, {"--no-http-post", &VASPUserRecord::allowHTTPPost, 0},
      {"--force-sender", &VASPUserRecord::forceSender, 1}, {"--no-force-sender", &VASPUserRecord::forceSender, 0},
  };
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool done = false;
    for (const auto& f : flags)
      if (a == f.opt) {
        if (f.value == 0 && !change) return Fail(kUsage, a + " is only for vasp-change");
        rec.*f.field = f.value;
        done = true;
      }
    if (a == "--password") {
      if (!change) return Fail(kUsage, "vasp-add reads the password from standard input; --password is for vasp-change");
      // Here --password takes no value; it only asks the caller to read one later. The argument
      // after it is therefore parsed as the next option, unlike in ApplyOptions.
      readPassword = done = true;
    }
    if (done) continue;
    if (i + 1 >= args.size()) return Fail(kUsage, "unknown option or missing value: " + a);
    // Advances onto the value, so the loop's own increment then moves past it.
    const std::string& v = args[++i];
    if (a == "--daily" || a == "--monthly") {
      uint32_t n;
      if (!ParseU32(v, n)) return Fail(kUsage, a + " needs a number from 0 to 4294967295, not \"" + v + "\"");
      if (a == "--daily")
        rec.messageLimitDay = n;
      else
        rec.messageLimitMonth = n;
    } else if (a == "--sender" || a == "--ip") {
      char* field = a == "--sender" ? rec.defaultSender : rec.allowedAddresses;
      size_t width = a == "--sender" ? sizeof rec.defaultSender : sizeof rec.allowedAddresses;
      if (v.size() > width - 1 || HasControl(v))
        return Fail(kUsage, a + " takes at most " + std::to_string(width - 1) + " characters, no control characters");
      // The old text is cleared over the full width, and the length check above leaves at least
      // one zero byte as terminator. An empty --ip value thus empties the list, which ShowVASP
      // prints as "(any)".
      memset(field, 0, width);
      memcpy(field, v.data(), v.size());
    } else {
      return Fail(kUsage, "unknown option: " + a);
    }
  }
  return kOk;
}

// The first line of standard input as the record's password.
int ReadVASPPassword(VASPUserRecord& rec) {
  std::string password;
  if (!std::getline(std::cin, password)) password.clear();
  if (!password.empty() && password.back() == '\r') password.pop_back();
  // Strictly less than the field size, to keep room for the NUL. The record's password is replaced
  // only if the line is usable; an empty line is, and means no password.
  bool usable = password.size() < sizeof rec.password && !HasControl(password);
  if (usable) {
    memset(rec.password, 0, sizeof rec.password);
    memcpy(rec.password, password.data(), password.size());
  }
  // Placed before the error return so that the local copy is overwritten on both paths.
  std::fill(password.begin(), password.end(), '\0');
  if (!usable)
    return Fail(kUsage, "the password (first line of standard input) is longer than " +
                            std::to_string(sizeof rec.password - 1) + " characters or holds control characters");
  return kOk;
}

void ShowVASP(const VASPUserRecord& r) {
  printf("Name:            %s\n", r.name);
  printf("Password:        %s\n", r.password[0] ? "****" : "(none)");
  printf("MM7:             %s\n", YesNo(r.allowMM7));
  printf("SMTP/MM4:        %s\n", YesNo(r.allowSMTP));
  printf("HTTP post:       %s\n", YesNo(r.allowHTTPPost));
  // The temporary string made by to_string lives until the end of the whole printf statement, so
  // its c_str() stays valid for the call. Moving the pointer into a variable first would leave it
  // dangling.
  printf("Daily limit:     %s\n", r.messageLimitDay ? std::to_string(r.messageLimitDay).c_str() : "none");
  printf("Monthly limit:   %s\n", r.messageLimitMonth ? std::to_string(r.messageLimitMonth).c_str() : "none");
  printf("Default sender:  %s\n", r.defaultSender);
  printf("Force sender:    %s\n", YesNo(r.forceSender));
  printf("Allowed IPs:     %s\n", r.allowedAddresses[0] ? r.allowedAddresses : "(any)");
}

int VASPCommand(const std::vector<std::string>& args) {
  const std::string& cmd = args[0];
  if (cmd != "vasp-add" && cmd != "vasp-change" && cmd != "vasp-show" && cmd != "vasp-delete")
    return Fail(kUsage, "unknown command: " + cmd + " (try --help)");
  if (args.size() < 2) return Fail(kUsage, cmd + " needs an account name");
  const std::string& name = args[1];
  // Checked for every VASP command, not just for adding, because the name selects the folder that
  // holds VASP.INI.
  if (const char* problem = NameProblem(name)) return Fail(kUsage, problem);
  if ((cmd == "vasp-show" || cmd == "vasp-delete") && args.size() != 2)
    return Fail(kUsage, cmd + " takes only an account name");
  VASPUserRecord rec;
  // All zero is the starting point of a new account: every flag off, no limits, no sender and any
  // address allowed.
  memset(&rec, 0, sizeof rec);
  bool found = VASPFindUserRecord(name.c_str(), &rec) != 0;
  if (cmd == "vasp-add" && found) return Fail(kNoAccount, "account " + std::string(rec.name) + " already exists (use vasp-change)");
  if (cmd != "vasp-add" && !found) return Fail(kNoAccount, "no service-provider account named " + name);
  if (cmd == "vasp-show") {
    ShowVASP(rec);
    return kOk;
  }
  if (cmd == "vasp-delete")
    return VASPDeleteUser(name.c_str()) ? kOk : Fail(kStoreError, "could not remove the account file of " + name);
  // Copies no terminator and relies on the record still being zero behind the name. Only vasp-add
  // gets here without a found record, the other commands having returned above.
  if (!found) memcpy(rec.name, name.data(), name.size());
  bool readPassword = cmd == "vasp-add";
  // From here each step runs only if the ones before it succeeded, so a bad option is refused
  // before standard input is read, and a bad password before the file is written. Adding always
  // reads a password; changing does so only when --password was given.
  int rc = ApplyVASPOptions(args, 2, cmd == "vasp-change", rec, readPassword);
  if (rc == kOk && readPassword) rc = ReadVASPPassword(rec);
  if (rc == kOk && !VASPWriteUserRecord(&rec)) rc = Fail(kStoreError, "could not write the account file of " + name);
  if (rc == kOk) std::cout << "Service-provider account " << rec.name << (found ? " changed.\n" : " added.\n");
  // The record holds the plain password, so it is cleared on success and failure alike, after the
  // message above has used its name.
  memset(&rec, 0, sizeof rec);
  return rc;
}

int Run(std::vector<std::string> args) {
  bool createHome = false;
  // The option is accepted at any position and removed, so the commands can count their arguments
  // without regard to it. erase returns the following element, which is why the iterator advances
  // only in the other branch.
  for (auto it = args.begin(); it != args.end();) {
    if (*it == "--create-home") {
      createHome = true;
      it = args.erase(it);
    } else {
      ++it;
    }
  }
  if (args.empty()) {
    std::cerr << kUsageText;
    return kUsage;
  }
  const std::string& cmd = args[0];
  // Answered before the data folder is looked at, so help works where no folder exists.
  if (cmd == "help" || cmd == "--help" || cmd == "-h") {
    std::cout << kUsageText;
    return kOk;
  }
  if (!tools::AnnounceDataFolder("vantrel-accounts", createHome ? tools::HomeMode::kMake : tools::HomeMode::kMustExist,
                                 ", or add --create-home to make it"))
    return kStoreError;
  if (cmd == "list") {
    if (args.size() != 1) return Fail(kUsage, "list takes no arguments");
    return List();
  }
  if (cmd == "set-admin") return SetAdmin(args);
  // A search limited to position 0, that is, a test for the prefix. Unknown names that begin with
  // "vasp-" are refused inside VASPCommand.
  if (cmd.rfind("vasp-", 0) == 0) return VASPCommand(args);
  if (cmd != "show" && cmd != "add" && cmd != "change" && cmd != "delete")
    return Fail(kUsage, "unknown command: " + cmd + " (try --help)");
  if (args.size() < 2) return Fail(kUsage, cmd + " needs an account name");
  const std::string& name = args[1];
  if ((cmd == "show" || cmd == "delete") && args.size() != 2)
    return Fail(kUsage, cmd + " takes only an account name");
  // Only add brings a new name into the store; the other commands merely look up an existing one.
  if (cmd == "add")
    if (const char* problem = NameProblem(name)) return Fail(kUsage, problem);

  SMSAccountRecord rec;
  memset(&rec, 0, sizeof rec);
  // Only show opens the store for reading, so only there may a missing store pass as an empty one.
  bool write = cmd != "show";
  if (cmd == "add" || cmd == "change") {
    // Check the options before touching the store.
    int rc = ApplyOptions(args, 2, cmd == "change", false, rec);
    if (rc != kOk) return rc;
    memset(&rec, 0, sizeof rec);
  }

  SMSUserHandle h;
  if (!Open(h, write)) return kStoreError;
  // A match fills rec, and that content is what show prints and what change builds on.
  bool found = SMSFindUserRecord(h, name.c_str(), &rec) != 0;
  int rc = kOk;
  if (cmd == "show") {
    if (found) Show(rec);
  } else if (cmd == "delete") {
    if (found && !gw::DeleteSMSAccount(h, name.c_str())) rc = Fail(kStoreError, "could not delete " + name);
  } else if (cmd == "add" && found) {
    // Code 1 serves both outcomes: for add it means already present, for the other commands
    // missing.
    rc =
        Fail(kNoAccount, "account " + GetText(rec, kNameOffset, kNameWidth) + " already exists (use change)");
  } else if (found || cmd == "add") {
    if (!found) {
      memset(&rec, 0, sizeof rec);
      SetText(rec, kNameOffset, kNameWidth, name);
    }
    // The real pass, over the stored record for change or a zeroed one with just the name for add.
    // It can still fail on a password read from standard input, and then nothing is written.
    rc = ApplyOptions(args, 2, cmd == "change", true, rec);
    if (rc == kOk && !gw::WriteSMSAccount(h, rec)) rc = Fail(kStoreError, "could not write account " + name);
  }
  SMSCloseUserFile(h);
  // Reported after the store is closed. Add is exempt, since not finding the account is its normal
  // case, and rc already holds its result.
  if (!found && cmd != "add") return Fail(kNoAccount, "no account named " + name);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // The program name is dropped, so args[0] is the command throughout.
  std::vector<std::string> args(argv + 1, argv + argc);
  return Run(args);
}
