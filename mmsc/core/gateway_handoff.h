// gateway_handoff: how the MMS service centre reaches the gateway: a text
// SMS through the gateway's HTTP interface, and the gateway queue folder
// its own SMS files go into.
//
// Contract:
//  - SendTextSMS(sender, phone, text): one GET of
//    "http://localsystem:<internal password>@<[KORVEL] IPAddress, default
//    127.0.0.1>:<[KORVEL] WebPort; 0, missing or no number: 8800>/
//    ?PhoneNumber=<phone>&Text=<text>[&Sender=<sender>]" (values
//    URL-encoded, the URL at most 4095 characters), no keep-alive slot,
//    120 s. A failure is one debug line ("Internal Error - Unable to connect
//    to SMS Gateway to send message", tag SendTextSMS); nothing else. No
//    internal password: nothing is sent.
//  - LocalSystemSendURL(query): the gateway submission address of the
//    internal account, "http://localsystem:<internal password>@<host>:<port>/",
//    followed by "?" and query (already URL-encoded) when it is not empty;
//    cut to 4095 characters. Empty when there is no internal password.
//    FetchLocalSystemURL(url): one GET of it (120 s, no keep-alive slot);
//    true when the gateway answered 2xx.
//  - GetOutboundQueueDirectory(subName, count): the shared queue base
//    (core::GetQueueBaseDirectory: [KORVEL] QDir, else <ProgramData>Q/, made
//    when missing), then the one folder "MMSQ__" + sub-name (none: "";
//    ':', '/', '\' and control characters as '-', core::SafeFolderName) +
//    "###<count / MaxQDirEntries>" when count reaches MaxQDirEntries, and
//    '/'. The folder is made when missing; failing that, without the
//    "###" part; failing that too, the base folder is used. One level
//    only: the gateway's senders walk the queue's first-level folders.
//  - Any thread may call; nothing is kept.
#pragma once
#include <cstdint>
#include <string>

namespace mmsc {

inline constexpr int kSendTextSMSSeconds = 120;
inline constexpr unsigned kDefaultGatewayWebPort = 8800;

void SendTextSMS(const char* sender, const char* phoneNumber, const char* text);
// The request URL of SendTextSMS (tests).
std::string TextSMSURL(const char* sender, const char* phoneNumber, const char* text);
std::string LocalSystemSendURL(const std::string& query);
bool FetchLocalSystemURL(const std::string& url);
std::string GetOutboundQueueDirectory(const char* subName, uint32_t count);

}  // namespace mmsc
