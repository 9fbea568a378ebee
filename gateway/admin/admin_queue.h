// admin_queue: /ADMIN/Q, the messages waiting to be sent: SMS queue files
// of QDir and MMS waiting in the VASP queue, oldest first, 100 a page,
// from WEBADMIN/MSGQ.HTM.
//
// Contract:
//  - DeleteMsg (a browser needs the form token, else 403 and nothing
//    changes): a .REQ is deleted only after its lock was taken (a file a
//    sender holds is left, and the page says so in DeleteResult); SMSQSIZE
//    is lowered (not for MMSQ__ folders) and its Routing DB entry dropped.
//    An .MMS goes with its .INI. Other names are not touched.
//  - MMSAttachment is served from the MMS-IN store as the inbox serves it;
//    NoUpdate answers "OK".
//  - Block MessageList per message: SENDER, RECIP, SUBMITUSER, DATETIME,
//    MESSAGEID, ROUTEINFO lines (a retry line first when retried) and
//    MSGTEXT lines (the UDH first for a binary message).
//  - The route information of an SMS is its Routing DB value, looked up
//    under its path relative to QDir ("name.req" or "folder/name.req", the
//    key the senders store), else the connections GetMessageRoutes lists.
#pragma once

namespace gw {

struct AdminRequest;
void ProcessAdminRequestQueue(AdminRequest& req);

}  // namespace gw
