// admin_sms_users: /ADMIN/SMSUSERS, the pages that list, create, edit,
// rename and delete the gateway's SMS accounts (SMSUSERS, NEWSMSUSER and
// DELSMSUSER templates).
//
// Contract:
//  - GET shows the account list. POST carries out the form's action: the
//    first of ConfirmDeleteSMSUser, DeleteSMSUser, EditSMSUserCancel,
//    SaveSMSUser, DefinedSMSUsers with EditSMSUser, CreateSMSUser present
//    (each also as "<name>.x"), else the list.
//  - Saving, deleting and confirming a delete need the session's form
//    token (403 and no change without it); editing needs
//    AdminPasswordModify when set, deleting AdminPasswordDelete (401 with
//    their realms).
//  - A save checks before it changes anything: the name (a folder name and
//    an INI key), matching passwords, a free name, text fields without
//    control characters, a numeric credit amount. It stores the record
//    first and only then drops the old name's record, folder and routing
//    entry of a rename, so a failed store loses nothing ("Error adding
//    user"); a store that does not open says "Unable to access user
//    database".
//  - Deleting an account removes its record, its folder and its
//    [Inbound SMS Routing] entry.
//  - The stored password is never sent to the browser; saving with both
//    password fields empty keeps it.
//  Runs on the request's connection thread.
#pragma once

namespace gw {

struct AdminRequest;

void ProcessAdminRequestSMSUsers(AdminRequest& req);
void ProcessAdminRequestPostSMSUsers(AdminRequest& req);

}  // namespace gw
