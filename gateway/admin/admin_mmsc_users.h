// admin_mmsc_users: /ADMIN/USERS, the pages that list, find, create, edit
// and delete the MMS centre's phone accounts (USERS, NEWUSER and DELUSER
// templates).
//
// Contract:
//  - GET shows the account list (groups of 10000 from 11000 accounts).
//    POST carries out the first of ConfirmDeleteUser, DeleteUser,
//    EditUserCancel, SaveUser, DefinedUsers with EditUser, FindUser with
//    FindUserText, CreateUser present (each also as "<name>.x"), else the
//    list.
//  - Saving, deleting and confirming a delete need the session's form
//    token (403, no change); editing needs AdminPasswordModify when set,
//    deleting AdminPasswordDelete (401 with their realms).
//  - A save is checked before anything changes (number and alias given,
//    the number a folder name, no control characters, matching passwords,
//    a free number, an alias nobody else holds) and stored as
//    SaveMMSCAccount does: a number change adds and checks the new record
//    before the old one and its folder go; an alias taken meanwhile is
//    refused with its owner ("Alias %s already in use by %s"); a record
//    that cannot be stored says "Error adding user".
//  - The stored password is never sent to the browser; saving with both
//    password fields empty keeps it.
#pragma once

namespace gw {

struct AdminRequest;

void ProcessAdminRequestUsers(AdminRequest& req);
void ProcessAdminRequestPostUsers(AdminRequest& req);

}  // namespace gw
