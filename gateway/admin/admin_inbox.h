// admin_inbox: the administrator's inbox (/ADMIN/INBOX: SMS waiting in
// SMS-IN and MMS in the MMS-IN store) and a web user's inbox (/INBOX: SMS
// in the user's queue folder and the mail delivered to the user's MMS
// inbox, its parts decoded).
//
// Contract:
//  - Request order: DeleteMsg first (a browser needs the form token, else
//    403 and nothing changes; only names the page lists are deleted: .IN
//    and .SMS in SMS-IN, .HDR with its part folder in MMS-IN, .REQ in the
//    user's queue, .RFC with its .HDR and .DEC/ in the user's inbox), then
//    MMSAttachment (ServeMessagePart), else NoUpdate ("OK"), else the page
//    from WEBADMIN/INBOX.HTM or HTML/INBOX.HTM: messages newest first, 100
//    a page, block MessageList with SENDER, DATETIME, MESSAGEID and the
//    text lines of MSGTEXT (all escaped; identifiers URL-encoded in links).
//  - A user's mail is summarised once: <name>.HDR (its From, To, Cc, Date,
//    Message-ID, Subject and X-Mms- lines, then the part lines) and the
//    parts in <name>.DEC/. The builder holds the lock file .~<name>.LCK
//    and links the summary into place complete, so two page views never
//    build one summary together and no reader sees half of one; a view
//    that finds the lock held shows the message without its text.
//  - The web user's pages carry their own session (cookie Path=/INBOX) and
//    form token.
#pragma once
#include <string>

#include "gateway/web/web_connection.h"

namespace gw {

using namespace core;

struct AdminRequest;
struct MessagePageRequest;

void ProcessInboxRequest(MessagePageRequest& req);
void ProcessAdminRequestInbox(AdminRequest& req);
// The /INBOX route's handler (installed by InstallAdminHandlers).
void ProcessUserInboxRequest(WebRequestContext& ctx);

// Builds <name>.HDR and <name>.DEC/ beside <name>.RFC when the summary is
// missing; true when the summary exists afterwards.
bool EnsureMailSummary(const std::string& rfcPath);

}  // namespace gw
