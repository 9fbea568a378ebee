// mm7_ids: the forms of a message id that the MMS centre hands to peers
// (MM7 providers, peer centres, mail) and reads back from them.
//
// Contract:
//  - Local form "yyyymmdd/hh/XXXXXXXX" (8 decimal digits, '/', 2 decimal
//    digits, '/', 8 hexadecimal digits), optionally "@host": the store's
//    own id (mmsc/store/store_id.h). IsLocalMessageIdForm says whether a
//    text has that form exactly, the host (when present) being a non-empty
//    run of letters, digits, '.', '-', '_' and ':'; only such a text may
//    be used as a store path.
//  - Dotted form "yyyymmdd.hh.XXXXXXXX": ConvertMessageIDToDottedForm turns
//    the two slashes of a text whose first 20 characters have the local
//    pattern into dots and keeps the rest; any other text is unchanged.
//  - ConvertMessageIDToLocalForm: UnescapeMM7MessageID, then the dots at
//    positions 9 and 12 of the dotted pattern back into slashes; any other
//    text comes back unescaped only. A text holding a byte that the escaped
//    form never holds (an '@', a '/') is not unescaped, so the dotted form
//    of every local id reads back as that id.
//  - Escaped form (peers whose MM7Schema is REL-5-MM7-1-0 or -1-1): every
//    byte other than an ASCII letter, digit, '.', '-', '_' or ':' as "-x",
//    two upper-case hex digits, "x-" (bytes from 0x80 too);
//    UnescapeMM7MessageID turns every "-xHHx-" (either case) back into its
//    byte and copies the rest. Unescape(Escape(id)) == id for every id.
//  - Pure; any thread may call.
#pragma once
#include <string>
#include <string_view>

namespace mmsc {

std::string EscapeMM7MessageID(std::string_view id);
std::string UnescapeMM7MessageID(std::string_view id);
std::string ConvertMessageIDToDottedForm(std::string_view id);
std::string ConvertMessageIDToLocalForm(std::string_view id);
bool IsLocalMessageIdForm(std::string_view id);

}  // namespace mmsc
