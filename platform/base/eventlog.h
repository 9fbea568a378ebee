// eventlog: the product's event store, standing in for the Windows event log.
//
// Contract: ReportEvent appends one line "yyyy-mm-dd hh:mm:ss<TAB>type<TAB>
// source<TAB>text" to $VANTREL_HOME/LOGS/EVENTLOG.TXT (CR and LF in the text
// become blanks, so a text can never forge a line) and sends it to syslog.
// ReadEvents returns the entries newest first; ClearEvents empties the file.
#pragma once
#include <string>
#include <vector>

enum EventType { kEventInformation = 0, kEventWarning = 1, kEventError = 2 };

struct EventEntry {
  std::string time;  // yyyy-mm-dd hh:mm:ss
  EventType type;
  std::string source;
  std::string text;
};

void ReportEvent(EventType type, const char* source, const char* text);
std::vector<EventEntry> ReadEvents(size_t maxEntries = 0);
bool ClearEvents();
const char* EventTypeName(EventType type);
