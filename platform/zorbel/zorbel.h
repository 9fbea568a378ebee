// Zorbel: the CIMD2 engine of the gateway (client towards an SMSC, and the
// SMSC's own connections to a receive port), built as the shared object
// "Zorbel.DLL" in the program folder and bound at run time with dlopen.
// These are its exported C entry points (listed in zorbel_entries.h) and
// their function pointer types (<name>_t).
//
// Contract (shared by every entry point):
//  - A link is named by its socket. The caller creates, connects (through
//    CIMDConnect) and closes the socket; the engine never closes it.
//  - One operation of ours is outstanding on a link at a time; its
//    response is matched by packet number (ours are odd, 001-255) and
//    operation code. While it waits, the SMSC's own operations (20, 23,
//    40) are answered.
//  - Results are 0, a CIMD error code (parameter 900 of the SMSC's
//    response) or one of ZORBEL_ERR_* (negative, always temporary).
//  - Callbacks run on the thread inside the engine call for the link.
//  - Bad input never crashes or stalls the engine: a packet with a wrong
//    checksum is answered with a nack (99), one with a syntax error or an
//    unknown operation with a general error response (98) carrying the
//    error code; unknown parameters are traced and ignored; bytes outside
//    packets and packets over 8 KB are dropped up to the next STX.
#pragma once

#include "platform/base/entry_points.h"
#include "platform/zorbel/zorbel_entries.h"

extern "C" {

#define ZORBEL_ERR_NO_ANSWER (-1)  // the SMSC did not answer in time
#define ZORBEL_ERR_LINK (-2)       // the link is lost or not open
#define ZORBEL_ERR_ENCODE (-3)     // the message cannot be encoded

// A message from the SMSC (the plain form: no flags, id or extras). Both
// callbacks return 1 when the message was taken, 0 when it could not be
// stored (the SMSC gets error 9 and sends it again).
typedef int (*CIMDReceiveMessageProc)(const char* connectionName, const char* sender, const char* recipient,
                                      int pid, int dcs, const char* udhHex, const char* text, int binary);
// A message or receipt from the SMSC: text is UTF-8 for text messages and
// upper-case hex when binary is set. A receipt has flags 0x04 with 0x08
// (delivered), 0x10 (in transit) or 0x20 (failed); messageId is our own id
// with the extra "RouteToLocalUser=<account>" when the SMSC reference was
// recorded, else the SMSC reference with "ResolveReceiptID=Yes".
typedef int (*CIMDReceiveMessageExProc)(const char* connectionName, const char* sender, const char* recipient,
                                        int pid, int dcs, const char* udhHex, const char* text, int flags,
                                        int binary, const char* messageId, const char* extras);
typedef int (*CIMDMessageIdStoreProc)(const char* connectionName, const char* smscReference, const char* localId,
                                      const char* account, const char* sender, const char* recipient);
// Our id (150 bytes out) and the account (256 bytes out) of a reference.
typedef int (*CIMDMessageIdLookupProc)(const char* connectionName, const char* smscReference, char* localIdOut,
                                       char* accountOut);
// One line of the protocol trace (passwords never appear in it).
typedef void (*CIMDLogProc)(const char* text);

ZORBEL_ENTRY_POINTS(ENTRY_POINT_DECLARE)
}

ZORBEL_ENTRY_POINTS(ENTRY_POINT_TYPE)
