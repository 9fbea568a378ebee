// mmsc_bench_retrieve: the "retrieve" mode of mmsc-bench, phones fetching
// the messages a submission run stored (mmsc_bench_retrieve.cpp), and the
// reader of the notifications both modes look at.
#pragma once
#include <map>
#include <string>

namespace retrievebench {

// mmsc-bench retrieve ...: the exit code (0 when every check held).
int Main(int argc, char** argv);

// The WAP push data of every notification in the gateway's queue below
// home ("<home>Q/"): the SMS files' Data= octets, segments of one group
// joined in name order, keyed by the group's path.
std::map<std::string, std::string> NotificationData(const std::string& home);

}  // namespace retrievebench
