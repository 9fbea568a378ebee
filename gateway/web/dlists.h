// dlists: named distribution lists and the address book of the web users,
// their expansion into recipients, and the /DLists and /AddrBook pages
// (ServeDistributionLists, ServeAddressBook, declared in web_handlers.h).
//
// Contract:
//  - Folder: <program data>DLists/ for requests without a user, and
//    DLists/<user>/ (the name made fit for one folder level) for a user.
//    A list is the file <name>.TXT there, the address book ADDRESS.LST;
//    both are found without regard to case. Lines end in CR LF and are a
//    number alone or "number - name"; a line's key is its first word,
//    compared ignoring case. A UTF-8 byte-order mark is skipped on reading.
//  - IsSafeListName: a list name becomes a file name only when it is not
//    empty, holds no '\', '/', ':', "..", control character, and does not
//    begin with '.'; any other name is treated as naming no list.
//  - ExpandDistributionLists: splits the text at ',', ';' and every
//    character below '!' (runs count as one); each item (at most 100
//    characters) that names a list of the folder adds the list's members
//    (each line cut at its first blank, at most 250 characters), any other
//    item adds itself; each added number is cleaned by CleanPhoneNumber
//    unless it is a dotted IPv4 address, and empty results are dropped.
//    Lists do not nest. portText (may be null) receives the port after a
//    ':' of the first item that has one. state (may be null): the user's
//    record, which keeps where the user's lists' folder is.
//  - Changes to list files and ADDRESS.LST are made under one process-wide
//    lock and written whole under a temporary name, then renamed into
//    place, so two requests never lose each other's entries and readers
//    never see half a file.
//  - Pages come from <program folder>HTML/ ("DList Index.htm",
//    "DList Members.htm", "DList Import.htm", "Address Book.htm",
//    "Address Book Import.htm"), sent line by line with CR LF after a
//    "200 OK" text/html head without Content-Length; the connection closes
//    after them. Placeholder values are HTML-escaped. A missing template
//    falls through to the next page, and finally to an empty "404 Not
//    Found".
#pragma once
#include <string>

#include "core/util/string_list.h"

namespace core {
struct UserState;
}  // namespace core

namespace gw {

using namespace core;

std::string GetDistributionListDirectory(const char* user);
bool IsSafeListName(const char* name);
void ExpandDistributionLists(const char* user, const char* text, StringList*& recipients, std::string* portText,
                             UserState* state = nullptr);

}  // namespace gw
