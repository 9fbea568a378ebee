// queue_folders: what a queue folder's name says about its messages.
//
// Contract:
//  - Folder names are relative to QDir: "" or "." for QDir itself, a user
//    queue "<user>" with bucket folders "<user>###%04X", a route queue
//    "RT_-_<route>_-_<user>" (only a route queue while UseRouteQueues is
//    set), "MMSQ__..." folders of MMS notifications.
//  - QueueFolderAccount: the folder name without a leading route-queue
//    part, cut at "###".
//  - IsOtherRouteQueue: 1 for the route queue of a route that is none of
//    the connection's names (each made folder-safe as the writer does,
//    compared without regard to case); 0 otherwise, and for an empty route.
//  - IsNewQueueOwner: 1 when the folder is QDir itself or its account
//    differs (ignoring case) from the previous folder's.
//  - IsMMSQFolder: true for a folder of MMS notifications (name beginning
//    "MMSQ__", ignoring case); their files do not count in SMSQSIZE.
#pragma once
#include <string>

#include "gateway/routing/route_cache.h"

namespace gw {

using namespace core;

std::string QueueFolderAccount(const char* folder);
int IsOtherRouteQueue(const char* folder, const ConnectionNames& names);
int IsNewQueueOwner(const char* previousFolder, const char* folder);
bool IsMMSQFolder(const std::string& folder);
// Called before the files of each folder are listed; it does nothing.
void QueueFolderScanHook();

}  // namespace gw
