// message_pages: see message_pages.h.
#include "gateway/admin/message_pages.h"

#include <limits.h>
#include <stdlib.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/http_io.h"
#include "core/mms_text_file.h"
#include "core/request_params.h"
#include "core/util/strutil.h"
#include "core/util/text_convert.h"
#include "core/util/values.h"
#include "gateway/admin/admin_files.h"
#include "gateway/admin/admin_request.h"
#include "gateway/admin/message_lists.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace gw {

using namespace core;

namespace {

// Carries a message page request from its parameters to its reply. RunMessageRequestSteps comes
// first and either answers the request or yields the topMsg that SendMessageListPage needs to pick
// and render one page of an already sorted list. Names taken from the request pass
// IsSafeMessagePath before they are used as paths, once backslashes have become slashes. Replies
// get the request's extra header lines through WithExtraHeaders.
constexpr size_t kMinDeleteBuffer = 8192;

std::string WithExtraHeaders(std::string_view reply, const std::string& extra) {
  // The extra lines go right after the status line, so each must end in CRLF itself:
  // "A\r\nB\r\n\r\n" with "X: 1\r\n" becomes "A\r\nX: 1\r\nB\r\n\r\n". A reply without any CRLF is
  // returned unchanged.
  size_t lineEnd = reply.find("\r\n");
  if (lineEnd == std::string_view::npos || extra.empty()) return std::string(reply);
  std::string out;
  out.reserve(reply.size() + extra.size());
  out.append(reply.substr(0, lineEnd + 2));
  out += extra;
  out.append(reply.substr(lineEnd + 2));
  return out;
}

}  // namespace

void SendMessagePageReply(MessagePageRequest& req, std::string_view reply) {
  std::string out = WithExtraHeaders(reply, req.extraHeaders);
  SendData(req.ctx.socket, req.ctx.session, out.data(), out.size());
}

void SendMessagePage(MessagePageRequest& req, const PageBuffer& page) {
  // Failure is tested before the data, so a partly built page is never sent. A page with neither
  // sends nothing.
  if (page.failed) return SendMessagePageReply(req, "HTTP/1.0 500 Internal Server Error\r\n\r\n");
  if (page.data) SendMessagePageReply(req, page.View());
}

std::string RequestValue(char* request, const char* name, size_t size) {
  std::vector<char> value(size);
  if (!GetRequestParameter(request, name, value.data(), value.size())) return "";
  return value.data();
}

bool IsSafeMessagePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return false;
  // Reading bytes as unsigned keeps UTF-8 bytes from 0x80 up from looking negative and being
  // refused as control characters.
  for (unsigned char c : path) {
    if (c < 0x20 || c == ':' || c == 0x7F) return false;
  }
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Doubled and trailing slashes produce an empty component, so "a//b" and "a/" are refused
    // along with "a/../b". A backslash is not treated as a separator here; callers convert it
    // first.
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

std::vector<std::string> DeleteMsgIdentifiers(char* request, size_t headerLength, size_t requestLength) {
  // One comma-separated value, or one value per check box of a form.
  const size_t size = std::max(kMinDeleteBuffer, headerLength + requestLength);
  std::string value;
  std::vector<char> one(size);
  // Occurrences are numbered from 1 and the loop ends at the first one not found. An empty value
  // is skipped without ending it.
  for (int n = 1; GetRequestParameterN(request, "DeleteMsg", n, one.data(), one.size()); ++n) {
    if (!one[0]) continue;
    if (!value.empty()) value += ',';
    value += one.data();
  }
  std::vector<std::string> ids;
  size_t start = 0;
  while (start <= value.size() && !value.empty()) {
    size_t comma = value.find(',', start);
    std::string id = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    for (char& c : id) {
      if (c == '\\') c = '/';
    }
    // The test follows the slash conversion, so "..\x" is caught as "../x". For "a, b\c," the
    // result is "a" and "b/c"; the empty piece after the last comma is dropped here.
    if (IsSafeMessagePath(id)) ids.push_back(id);
    if (comma == std::string::npos) break;
    start = comma + 1;
    while (start < value.size() && isspace(static_cast<unsigned char>(value[start]))) ++start;
  }
  return ids;
}

bool DeleteAllowed(MessagePageRequest& req) { return StateChangeAllowed(req.ctx, req.session); }

size_t TopMsgParameter(char* request) {
  std::string v = RequestValue(request, "TopMsg", 32);
  // Text without a leading number gives 0. "-1" wraps to a huge value, which SetPagingValues pulls
  // back to the last page.
  return v.empty() ? 0 : static_cast<size_t>(strtoull(v.c_str(), nullptr, 10));
}

PageRange SetPagingValues(PageValues& values, size_t topMsg, size_t stored, size_t total) {
  PageRange r;
  // With 250 stored entries, a topMsg of 300 becomes 249 / 100 * 100 = 200, and last becomes 249,
  // so entries 201 to 250 are shown. Clamping first also keeps the later additions to topMsg from
  // overflowing.
  if (topMsg >= stored) topMsg = stored == 0 ? 0 : (stored - 1) / kMessagesPerPage * kMessagesPerPage;
  size_t last = stored == 0 ? 0 : std::min(topMsg + kMessagesPerPage, stored) - 1;
  values.Set("TopMessage", std::to_string(topMsg + 1));
  values.Set("BottomMessage", std::to_string(last + 1));
  values.Set("TotalMessage", std::to_string(total));
  values.Set("MessagePrevTop",
             topMsg == 0 ? "" : (topMsg <= kMessagesPerPage ? "0" : std::to_string(topMsg - kMessagesPerPage)));
  values.Set("MessageNextTop", topMsg + kMessagesPerPage < stored ? std::to_string(topMsg + kMessagesPerPage) : "");
  values.SetCondition("MessagePrevTop", topMsg != 0);
  values.SetCondition("MessageNextTop", topMsg + kMessagesPerPage < stored);
  r.first = topMsg;
  r.last = last;
  // first and last are both 0 for an empty list and for a single entry, so this flag is what tells
  // them apart.
  r.empty = stored == 0;
  return r;
}

std::string ListDateTimeText(const std::string& entryTime) {
  // Each run of digits fills the next field, whatever separates them: "2026-01-05 09:05:07" gives
  // 2026, 1, 5, 9, 5, 7. The seconds are not shown, and fields not found stay 0.
  int f[6] = {0, 0, 0, 0, 0, 0};
  size_t k = 0;
  for (size_t i = 0; i < entryTime.size() && k < 6;) {
    if (!isdigit(static_cast<unsigned char>(entryTime[i]))) {
      ++i;
      continue;
    }
    int v = 0;
    while (i < entryTime.size() && isdigit(static_cast<unsigned char>(entryTime[i]))) v = v * 10 + (entryTime[i++] - '0');
    f[k++] = v;
  }
  return FormatListDate(f[0], f[1], f[2]) + " - " + FormatListTime(f[3], f[4]);
}

SMSText SMSDisplayText(const SMSMessageRecord& record) {
  SMSText t;
  t.text = record.Data;
  // This local flag is cleared once the text is decoded, which keeps the UDH line out. Binary data
  // in any other coding is shown as stored, with its UDH if there is one.
  bool binary = record.Binary != 0;
  if (binary && IsGSM7BitDCS(record.dcs)) {
    std::vector<char> out(sizeof record.Data * 4);
    GSM7ToUTF8String(record.UDH, record.Data, out.data(), static_cast<int>(out.size()));
    t.text = out.data();
    binary = false;
  } else if (binary && IsUnicodeDCS(record.dcs)) {
    t.text = HexUCS2ToUTF8(record.Data);
    binary = false;
  }
  if (binary && record.UDH[0]) t.udhLine = record.UDH;
  return t;
}

void ServeMessagePart(MessagePageRequest& req, const std::string& base, std::string const& rawValue) {
  std::string value = rawValue;
  for (char& c : value) {
    if (c == '\\') c = '/';
  }
  size_t slash = value.find('/');
  if (!IsSafeMessagePath(value) || slash == std::string::npos) return SendMessagePageReply(req, kFileNotFound);
  std::string folder = value.substr(0, slash);
  std::string stem = folder;
  // "M1.DEC/pic.jpg" leads to the summary M1.HDR in base. A folder named just ".DEC" keeps its
  // name, so the stem is never empty.
  if (stem.size() > 4 && strcasecmp(stem.c_str() + stem.size() - 4, ".DEC") == 0) stem.resize(stem.size() - 4);
  std::string summaryPath = osf::FindFileNoCase(base, stem + ".HDR");
  std::string summary;
  if (summaryPath.empty() || !osf::ReadWholeFile(summaryPath, summary)) return SendMessagePageReply(req, kFileNotFound);
  std::string contentType;
  bool listed = false;
  // The summary is the list of what may be served. Both sides use '/' and are compared without
  // case, and the content type comes from the matching part.
  for (const MMSTextPart& part : ParseMMSHeaderText(summary).parts) {
    std::string path = part.path;
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    if (EqualNoCase(path, value)) {
      listed = true;
      contentType = part.contentType;
      break;
    }
  }
  char baseResolved[PATH_MAX];
  // The base is itself resolved first, so the containment check compares against its real location
  // even when base is a symbolic link. An unlisted part leaves resolved empty and ends in the 404
  // below.
  std::string resolved = listed && realpath(base.c_str(), baseResolved) ? ResolveInside(baseResolved, base + value) : "";
  osf::File file;
  if (resolved.empty() ||
      osf::OpenFile(resolved, osf::kRead | osf::kRegularOnly, osf::kShareReadWrite, osf::kOpenExisting, false, file) != 0) {
    return SendMessagePageReply(req, kFileNotFound);
  }
  if (contentType.empty()) contentType = "application/octet-stream";
  std::string header = WithExtraHeaders("HTTP/1.0 200 OK\r\nContent-Type: " + contentType +
                                            "\r\nContent-Security-Policy: sandbox\r\n\r\n",
                                        req.extraHeaders);
  // The mode's extra headers may already hold this line, so it is added only when absent, to avoid
  // sending it twice.
  if (header.find("X-Content-Type-Options:") == std::string::npos) {
    header = WithExtraHeaders(header, "X-Content-Type-Options: nosniff\r\n");
  }
  SendAFileWhileConnected(req.ctx.socket, req.ctx.session, file, header.c_str());
}

bool RunMessageRequestSteps(MessagePageRequest& req, const std::function<void(const std::vector<std::string>&)>& remove,
                            const std::string& attachmentBase, size_t& topMsg) {
  char* request = req.ctx.request.data;
  // This short read only tests for presence; DeleteMsgIdentifiers reads the full values again with
  // a buffer sized to the request.
  if (!RequestValue(request, "DeleteMsg", 16).empty()) {
    if (!DeleteAllowed(req)) {
      SendMessagePageReply(req, kTokenRefused);
      return true;
    }
    // Deleting does not end the request. The later steps still run, so a list built after this
    // function returns false reflects the deletion, and DeleteMsg with NoUpdate deletes and then
    // answers just "OK".
    remove(DeleteMsgIdentifiers(request, 0, req.ctx.request.length));
  }
  topMsg = TopMsgParameter(request);
  std::string attachment = RequestValue(request, "MMSAttachment", 261);
  if (!attachment.empty()) {
    ServeMessagePart(req, attachmentBase, attachment);
    return true;
  }
  std::string noUpdate = RequestValue(request, "NoUpdate", 16);
  if (!noUpdate.empty() && IsTrueValue(noUpdate.c_str())) {
    SendMessagePageReply(req, kNoUpdateReply);
    return true;
  }
  return false;
}

void SendMessageListPage(MessagePageRequest& req, const ParsedTemplate& tpl, PageValues& pv, const MessageList& list,
                         size_t topMsg, size_t lineLimit, const RenderMessageEntry& render) {
  PageRange range = SetPagingValues(pv, topMsg, list.entries.size(), list.total);
  // The form posts this token back, and DeleteAllowed checks it on a later delete. Without a
  // session it is empty.
  pv.Set("AdminToken", req.session ? req.session->token : "");
  PageBlock block{"MessageList", {}};
  size_t longest = 0;
  // The empty test is needed because an empty range still has first and last at 0, which would
  // read entries[0].
  for (size_t i = range.first; !range.empty && i <= range.last; ++i) {
    const MessageListEntry& e = list.entries[i];
    PageRow row;
    std::vector<PageList> lists;
    // An entry whose file has gone is left out without a replacement, so a page can show fewer
    // rows than its range covers.
    if (!render(e, row, lists)) continue;
    row.push_back({"DATETIME", ListDateTimeText(e.time), false, {}});
    row.push_back({"MESSAGEID", e.path, false, {}});
    for (const PageList& l : lists) {
      for (const std::string& t : l.items) longest = std::max(longest, t.size());
    }
    block.rows.push_back(std::move(row));
    // rows and rowLists grow together, so the same index in both belongs to one message; a skipped
    // entry must add to neither.
    block.rowLists.push_back(std::move(lists));
  }
  pv.blocks.push_back(std::move(block));
  PageBuffer page;
  AppendPageBuffer(page, kMessagePageHeader);
  // The limit is raised by the longest list item on this page so a long text line still fits: a
  // limit of 1000 with an item of 5000 characters gives 6000.
  RenderTemplate(tpl, pv, page, lineLimit + longest);
  SendMessagePage(req, page);
}

}  // namespace gw
