// wbxml_provisioning: the OMA client provisioning compiler's own rules on
// the common frame: its four settings, the string-table pre-scan of
// repeated values, and the reader of version, type, name, value and
// literal attributes.
//
// Contract:
//  - PrepareProvisioning reads UseOMAProvCont12, DisableOMACodePageSwitch
//    and OTAUseWBXMLStringTable of [KORVEL] (at every call) and whether
//    literals are off (WBXMLOptions, wbxml_tags.h) into the
//    state and, when the string table is in use, fills it with the
//    double-quoted type, name and value texts met at least twice (in the
//    order of their second occurrence; never a table name, never one with
//    '$', '&' or a non-ASCII octet, 3 to 8,191 characters, at most 16,384
//    octets in all).
//  - ReadProvisioningAttribute writes one attribute, switching the shared
//    code page as its row says; an unknown name becomes LITERAL (name in
//    the string table) or, with literals off, is dropped with its value.
//  - FindNextProvisioningAttribute: the earliest "type=", "name=" or
//    "value=" (case-sensitive) in text, or null.
//  - Any thread may call; state lives in the caller's scan.
#pragma once
#include "core/wap/wbxml_frame.h"

namespace core {

bool PrepareProvisioning(WBXMLScanState& state, const char* document);
const char* ReadProvisioningAttribute(WBXMLScanState& state, const char* pos);
const char* FindNextProvisioningAttribute(const char* text);

}  // namespace core
