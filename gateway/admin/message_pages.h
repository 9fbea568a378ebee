// message_pages: what the inbox pages and the queue page share: the reply
// with the mode's header lines, the DeleteMsg list, paging, date texts, the
// text of a stored SMS and serving a stored message part.
//
// Contract:
//  - MessagePageRequest: the administrator's pages (user empty) or a web
//    user's inbox; extraHeaders go after every reply's status line.
//  - DeleteMsgIdentifiers: the DeleteMsg values (each in a buffer of the
//    greater of 8192 and headerLength + requestLength; a form's check boxes
//    send one value each) split at ',' with blanks after
//    a comma skipped; '\' read as '/'. Identifiers that are empty, begin
//    with '/', hold ':' or a control character, or have a "." or ".."
//    component are dropped (IsSafeMessagePath), so no name leaves its
//    folder.
//  - DeleteAllowed: a request from a browser (a Mozilla user agent, or a
//    Sec-Fetch-Site or Origin header) changes nothing without the session's
//    form token (AdminToken); scripts that send none of those pass.
//  - SetPagingValues: TopMsg past the stored entries becomes the start of
//    the last page of 100; sets TopMessage, BottomMessage, TotalMessage,
//    MessagePrevTop and MessageNextTop (and conditions of the same names,
//    true when there is such a page) and gives the index range shown.
//  - ListDateTimeText: "January 5, 2026 - 09:05" from an entry's time text.
//  - SMSDisplayText: a binary message in GSM 7-bit or UCS-2 coding is
//    decoded and no longer counts as binary; udhLine is the UDH of a
//    message still binary (empty otherwise).
//  - ServeMessagePart: value is a part path relative to base ("<folder>/
//    <file>"). It is served only when the summary of its message (<stem>.HDR
//    beside the folder, stem being the folder name without ".DEC") lists
//    it, and the file, resolved, lies inside base; then with the content
//    type of that summary line (never one the request names),
//    X-Content-Type-Options: nosniff and Content-Security-Policy: sandbox.
//    Anything else answers "404 File Not Found".
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/page_template.h"
#include "core/queue_file.h"
#include "gateway/admin/admin_login.h"
#include "gateway/admin/message_lists.h"
#include "gateway/web/web_connection.h"

namespace gw {

using namespace core;

inline constexpr size_t kMessagesPerPage = 100;
inline constexpr char kMessagePageHeader[] =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: "
    "no-cache\r\n\r\n";
inline constexpr char kFileNotFound[] = "HTTP/1.0 404 File Not Found\r\n\r\n";
inline constexpr char kNoUpdateReply[] = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nOK";
inline constexpr char kTokenRefused[] =
    "HTTP/1.0 403 Forbidden\r\nContent-Type: text/plain\r\n\r\nThe form is out of date: reload the page and try "
    "again.\r\n";

struct MessagePageRequest {
  WebRequestContext& ctx;
  std::string user;  // empty: the administrator
  const AdminSession* session = nullptr;
  std::string extraHeaders;
};

void SendMessagePageReply(MessagePageRequest& req, std::string_view reply);
void SendMessagePage(MessagePageRequest& req, const PageBuffer& page);

bool IsSafeMessagePath(const std::string& path);
std::vector<std::string> DeleteMsgIdentifiers(char* request, size_t headerLength, size_t requestLength);
bool DeleteAllowed(MessagePageRequest& req);
size_t TopMsgParameter(char* request);

struct PageRange {
  size_t first = 0;
  size_t last = 0;  // inclusive
  bool empty = true;
};
PageRange SetPagingValues(PageValues& values, size_t topMsg, size_t stored, size_t total);

std::string ListDateTimeText(const std::string& entryTime);

struct SMSText {
  std::string text;
  std::string udhLine;  // shown before the text when not empty
};
SMSText SMSDisplayText(const SMSMessageRecord& record);

void ServeMessagePart(MessagePageRequest& req, const std::string& base, const std::string& value);

// The steps every message page takes first, in order: DeleteMsg (403 from
// a browser without the form token; else remove gets the identifiers),
// MMSAttachment (served from attachmentBase), NoUpdate ("OK"). True when
// the request was answered; else topMsg is the TopMsg parameter.
bool RunMessageRequestSteps(MessagePageRequest& req, const std::function<void(const std::vector<std::string>&)>& remove,
                            const std::string& attachmentBase, size_t& topMsg);

// Renders one entry of a message list into the block's row values and
// line lists; false when its file has gone (the entry shows nothing).
using RenderMessageEntry = std::function<bool(const MessageListEntry&, PageRow&, std::vector<PageList>&)>;
// The page of the sorted list: the paging values, block MessageList with
// one row per entry shown (DATETIME and MESSAGEID added), and the page's
// own values in pv. lineLimit grows by the longest list line.
void SendMessageListPage(MessagePageRequest& req, const ParsedTemplate& tpl, PageValues& pv, const MessageList& list,
                         size_t topMsg, size_t lineLimit, const RenderMessageEntry& render);

// The parameter's value (at most size - 1 characters); empty when absent.
std::string RequestValue(char* request, const char* name, size_t size = 1025);

}  // namespace gw
