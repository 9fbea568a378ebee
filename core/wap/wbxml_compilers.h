// wbxml_compilers: the XML-to-WBXML compilers, all with one signature.
//
// Contract:
//  - A compiler reads the NUL-terminated document, writes WBXML into out
//    (never past its capacity) and returns the length; 0 means nothing was
//    compiled (root missing, or the output did not fit).
//  - inputUTF8: the document's text is UTF-8 (else its declared code page);
//    writeUTF8: strings are written in UTF-8 (else in the code page).
//  - The push compilers (SI, SL, CO) read WAPPushWBXMLVersion and
//    WAPPushUseUTF8 of [KORVEL] at every call; WAPPushUseUTF8=No writes
//    charset ISO-8859-1 and clears writeUTF8.
//  - Any thread may call.
#pragma once
#include <cstddef>
#include <string_view>

#include "core/wap/wbxml_writer.h"

namespace core {

using WBXMLCompiler = size_t (*)(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8);

size_t OTACompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8);
size_t OTASyncMLCompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8);
size_t OTAWVCompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8);
size_t NokiaPoCCompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8);
size_t PushSICompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8);
size_t PushSLCompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8);
size_t PushCOCompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8);
size_t OMADRMCompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8);
size_t OMAROAPCompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8);
size_t OMAEMNCompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8);
// OMA client provisioning: also reads UseOMAProvCont12,
// DisableOMACodePageSwitch, OTAUseWBXMLStringTable (at every call) and
// the literals switch of WBXMLOptions (wbxml_tags.h); refuses (0) a
// document whose literal names would take the string table past 16,384
// octets.
size_t OTAOMACompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8);
// SyncML 1.1: the two flags change nothing (text is copied as OPAQUE).
size_t SyncMLCompile(const char* document, WBXMLOutput& out, bool inputUTF8, bool writeUTF8);

// The compiler for a short document-type name (ignoring case: si, sl, co,
// ota, syncsettings, wv, poc, drm, roap, emn, prov, syncml), null when
// there is none.
WBXMLCompiler FindWBXMLCompiler(std::string_view name);

}  // namespace core
