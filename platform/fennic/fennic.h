// Fennic: the UCP/EMI 4.x engine of the gateway (client towards an SMSC,
// and the SMSC's own connections to a receive port), built as the shared
// object "Fennic.DLL" in the program folder and bound at run time with
// dlopen. These are its exported C entry points (listed in
// fennic_entries.h) and their function pointer types (<name>_t).
//
// Contract (shared by every entry point):
//  - A link is named by its socket. The caller creates, connects (through
//    UCPConnect) and closes the socket; the engine never closes it.
//  - One operation of ours is outstanding on a link at a time; its result
//    is matched by TRN and operation type. While it waits, the SMSC's own
//    operations (OT 52, 53, 31) are answered.
//  - Results are 0, a UCP error code (1-99, from the SMSC's NACK) or one of
//    FENNIC_ERR_* (negative, always temporary).
//  - Callbacks run on the thread inside the engine call for the link.
//  - Bad input never crashes or stalls the engine: a frame with a wrong
//    checksum, length or syntax, an unknown operation or a wrong field
//    count is answered with a NACK carrying the matching code when its TRN
//    can be read, else dropped with a trace line; bytes outside frames and
//    frames over 8 KB are dropped up to the next STX.
#pragma once

#include "platform/base/entry_points.h"
#include "platform/fennic/fennic_entries.h"

extern "C" {

#define FENNIC_ERR_NO_ANSWER (-1)  // the SMSC did not answer in time
#define FENNIC_ERR_LINK (-2)       // the link is lost or not open
#define FENNIC_ERR_ENCODE (-3)     // the message cannot be encoded

// A message or receipt from the SMSC: text is UTF-8 for text messages and
// upper-case hex when binary is set (GSM text behind a UDH as packed
// septets). A receipt has flags 0x04 with 0x08 (delivered), 0x10 (in
// transit) or 0x20 (failed); messageId is our own id with the extra
// "RouteToLocalUser=<account>" when the SMSC reference was recorded, else
// the SMSC reference with "ResolveReceiptID=Yes". Returns 1 when the
// message was taken, 0 when it could not be stored (the SMSC gets a NACK
// and sends it again).
typedef int (*UCPReceiveMessageProc)(const char* connectionName, const char* sender, const char* recipient,
                                     int pid, int dcs, const char* udhHex, const char* text, int flags,
                                     int binary, const char* messageId, const char* extras);
// Records an SMSC reference (connection, reference, our id, account,
// sender, recipient).
typedef int (*UCPMessageIdStoreProc)(const char* connectionName, const char* smscReference, const char* localId,
                                     const char* account, const char* sender, const char* recipient);
// Finds our id (150 bytes out) and the account (256 bytes out) recorded for
// an SMSC reference; non-zero when found.
typedef int (*UCPMessageIdLookupProc)(const char* connectionName, const char* smscReference, char* localIdOut,
                                      char* accountOut);
// One line of the protocol trace (while debug mode is on). Passwords never
// appear in it.
typedef void (*UCPLogProc)(const char* text);

FENNIC_ENTRY_POINTS(ENTRY_POINT_DECLARE)
}

FENNIC_ENTRY_POINTS(ENTRY_POINT_TYPE)
