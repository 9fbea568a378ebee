// modem_poll: reading the messages a modem stored (see modem_session.h).
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/connection_section.h"
#include "core/debug_log.h"
#include "core/util/values.h"
#include "gateway/delivery/modem/modem_answers.h"
#include "gateway/delivery/modem/modem_session.h"
#include "gateway/delivery/modem/modem_urc.h"
#include "gateway/delivery/received_message.h"
#include "gateway/settings/settings.h"

namespace gw {

using namespace core;

namespace {

// Empties a modem's message storages: each stored message is listed, handed to the inbound side
// and deleted from the modem once it has been accepted. ModemReceiveMessages chooses the storages,
// selects them with AT+CPMS, lists them with AT+CMGL and deletes with AT+CMGD. Commands go through
// Poll, which shares the session's receive buffer, pending-acknowledgement state and new-message
// flag. An error ends the round early, and a last AT+CPMS=? then decides between a failed poll and
// a modem that cannot be polled.
constexpr const char* kTag = "ModemReceiveMessages";
constexpr int kMaxNotSupportedLines = 20;
constexpr size_t kMaxStorages = 10;

// Shared by the whole process, not kept per modem, so the limit of 20 lines covers all connections
// together; it is atomic because connections run on their own threads.
std::atomic<int> g_notSupportedLines{0};

void NoteNotSupported() {
  if (g_notSupportedLines.fetch_add(1) < kMaxNotSupportedLines)
    WriteDebugLog(kTag, "Modem does not support polling for received messages");
}

bool Has(const std::vector<std::string>& list, const std::string& name) {
  for (const std::string& s : list)
    if (strcasecmp(s.c_str(), name.c_str()) == 0) return true;
  return false;
}

void Add(std::vector<std::string>& list, const std::string& name) {
  // Empty names, names already present in any letter case, and names beyond the tenth are dropped
  // silently.
  if (!name.empty() && !Has(list, name) && list.size() < kMaxStorages) list.push_back(name);
}

void Remove(std::vector<std::string>& list, const std::string& name) {
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const std::string& s) { return strcasecmp(s.c_str(), name.c_str()) == 0; }),
             list.end());
}

// Sends a command and reads its answer into the session's receive buffer.
std::string Poll(ModemSession& s, const char* command, int seconds, bool* written) {
  *written = SendModemCommand(s.device, command);
  // An empty string is also what a silent modem gives, so callers that must tell the two apart
  // look at written.
  if (!*written) return "";
  if (s.receiveBuffer.size() < kModemReceiveBufferSize) s.receiveBuffer.resize(kModemReceiveBufferSize);
  size_t n = ReceiveModemResponse(s.device, s.receiveBuffer.data(), s.receiveBuffer.size(), &s.ackPending, nullptr,
                                  seconds, s.link, false, &s.newMessage);
  // The answer is copied out because the next Poll overwrites the shared buffer; the delete
  // commands run while a listing is still being worked through.
  return std::string(s.receiveBuffer.data(), n);
}

// A text-mode listed message to the inbound side; true once stored.
bool HandListedText(ModemSession& s, const CMGLEntry& entry) {
  std::string text = FromModemCharset(s.charset, entry.body);
  // With UCS2 the sender arrives as hex like the body and needs decoding; in other character sets
  // it is used as received.
  std::string sender = strcasecmp(s.charset.c_str(), "UCS2") == 0 ? FromModemCharset(s.charset, entry.sender)
                                                                   : entry.sender;
  WriteDebugLogF(kTag, "Message = %s", text.c_str());
  ReceivedMessage m = MakeReceivedMessage(s.name.c_str(), sender.c_str(), s.ownNumber.c_str(), 0, 0, "",
                                          text.c_str(), 0, 0, "", "");
  if (!HandReceivedMessage(kTag, m)) return false;
  s.lastReceived = time(nullptr);
  return true;
}

}  // namespace

// Returns true when the round went through, and also when the modem reports no storages at all, so
// that such a modem does not count as failing.
bool ModemReceiveMessages(ModemSession& s, const ModemSet& set) {
  const char* name = s.name.c_str();
  bool debugPoll = IsTrueValue(ReadSMSIniText("KORVEL", "DebugModemPoll", "No", 20).c_str()) != 0;
  std::string receiveTo = GetConnectionKey(name, "ReceiveTo", 20);
  std::string processRead = GetConnectionKey(name, "ProcessReadMessages", 20);
  bool readToo = processRead.empty() || IsTrueValue(processRead.c_str());
  bool oldPolling = IsTrueValue(GetConnectionKey(name, "OldPollingLogic", 20).c_str()) != 0;
  bool direct = strcasecmp(receiveTo.c_str(), "Direct") == 0;
  // "Direct" is a mode and not a storage name, so it is cleared before the list is built. Later
  // polls then look just at storages the modem reports as holding messages.
  if (direct) receiveTo.clear();
  unsigned counter = s.pollCounter++;
  (void)set;

  std::vector<std::string> list;
  // The first poll goes through the default storages whatever ReceiveTo says. Later polls with a
  // named storage start from that one alone, unless the old logic is on.
  if (counter == 0 || (receiveTo.empty() && !direct) || oldPolling) {
    if (s.storageSR) Add(list, "SR");
    if (s.storageSM) Add(list, "SM");
    if (s.storageME) Add(list, "ME");
    if (s.storageMT && !s.storageME && !s.storageSR) Add(list, "MT");
    if (!s.storageSM && !s.storageME && !s.storageMT) {
      Add(list, "SM");
      Add(list, "ME");
    }
  }
  Add(list, receiveTo);

  bool failed = false;
  bool written = false;
  std::string current;
  // When this query is skipped, current stays empty and every storage in the list gets its own
  // AT+CPMS selection.
  if (!oldPolling && counter != 0) {
    if (debugPoll) WriteDebugLog(kTag, "AT+CPMS?");
    std::string answer = Poll(s, "AT+CPMS?\r", 20, &written);
    if (!written || !IsOKResponse(answer.c_str())) {
      WriteDebugLogF(kTag, "AT+CPMS? %s", answer.c_str());
      failed = true;
    } else {
      CPMSState state = ParseCPMSQuery(answer.c_str());
      if (state.answered && !state.reportsStorages) {
        NoteNotSupported();
        return true;
      }
      bool any = false;
      for (size_t i = 0; i < state.storages.size(); ++i) {
        const StorageCount& c = state.storages[i];
        // The first storage in the answer is the one now selected for reading, so the loop below
        // need not select it again.
        if (i == 0) current = c.name;
        // With SM,3,20 and ME,0,50 in the answer, SM is added, even if it was not in the list, and
        // ME is taken out. A storage named several times is added once.
        if (c.used != 0) {
          Add(list, c.name);
          any = true;
        } else {
          Remove(list, c.name);
        }
      }
      if (any) WriteDebugLogF(kTag, "AT+CPMS? %s", answer.c_str());
    }
  }

  for (const std::string& storage : list) {
    if (failed) break;
    if (strcasecmp(storage.c_str(), current.c_str()) != 0) {
      std::string command = "AT+CPMS=\"" + storage + "\"\r";
      std::string answer = Poll(s, command.c_str(), 20, &written);
      if (!IsOKResponse(answer.c_str())) {
        WriteDebugLogF(kTag, "%s %s", command.c_str(), answer.c_str());
        // After a refused selection it is uncertain which storage is active, so the next one must
        // be selected explicitly. The refusal skips this storage without failing the poll.
        current.clear();
        continue;
      }
      current = storage;
      if (!oldPolling) {
        const char* v = strstr(answer.c_str(), "+CPMS:");
        if (v) {
          v += 6;
          while (*v == ' ') ++v;
          // The selection answer starts with the used count: "0,20" means nothing to list, while
          // "10,20" does not match and is listed.
          if (strncmp(v, "0,", 2) == 0) continue;
        }
      }
    }
    // The first pass lists unread messages, the second read ones. Listing turns an unread message
    // into a read one, so the second pass is what finds a message an earlier listing left behind.
    for (int pass = 0; pass < (readToo ? 2 : 1) && !failed; ++pass) {
      std::string answer;
      if (s.textMode) {
        answer = Poll(s, pass == 0 ? "AT+CMGL=\"REC UNREAD\"\r" : "AT+CMGL=\"REC READ\"\r", 30, &written);
        if (!written) return false;
        bool listed = answer.find("+CMGL:") != std::string::npos;
        if (listed) WriteDebugLog(kTag, answer.c_str());
        // A plain error to the standard keyword gets one more try with "UREAD"; the poll fails if
        // that gives neither a listing nor OK. In Direct mode, or when the error contains 321, the
        // answer just counts as no messages.
        if (pass == 0 && !direct && !listed && answer.find("ERROR") != std::string::npos &&
            answer.find("321") == std::string::npos && !IsOKResponse(answer.c_str())) {
          answer = Poll(s, "AT+CMGL=\"UREAD\"\r", 30, &written);
          if (answer.find("+CMGL:") == std::string::npos && !IsOKResponse(answer.c_str())) failed = true;
        }
      } else {
        char command[32];
        snprintf(command, sizeof command, "AT+CMGL=%d\r", pass);
        answer = Poll(s, command, 30, &written);
        if (!written) return false;
        if (answer.find("+CMGL:") != std::string::npos) {
          if (debugPoll) WriteDebugLog(kTag, answer.c_str());
        } else if (!direct && !IsOKResponse(answer.c_str()) && answer.find("ERROR") != std::string::npos &&
                   answer.find("321") == std::string::npos) {
          failed = true;
          if (g_notSupportedLines.load() < kMaxNotSupportedLines) WriteDebugLogF(kTag, "%s %s", command, answer.c_str());
        }
      }
      if (failed) break;
      for (const CMGLEntry& entry : ParseCMGLListing(answer.c_str(), s.textMode)) {
        WriteDebugLogF(kTag, "Decoding received message index %u from message storage %s", entry.index,
                       storage.c_str());
        bool stored = s.textMode ? HandListedText(s, entry)
                                 : !entry.body.empty() && DecodeReceivedPDU(entry.body.c_str(), s.link);
        // A message that could not be stored (or read) stays for the next poll.
        if (!stored) continue;
        char command[32];
        snprintf(command, sizeof command, "AT+CMGD=%u\r", entry.index);
        WriteDebugLogF(kTag, "AT+CMGD=%u\n", entry.index);
        std::string deleted = Poll(s, command, 30, &written);
        WriteDebugLog(kTag, deleted.c_str());
        // The message has already been handed on here, so a refused delete stops the whole round
        // instead of moving to the next entry.
        if (deleted.find("ERROR") != std::string::npos) {
          failed = true;
          break;
        }
      }
    }
  }

  if (failed) {
    WriteDebugLog(kTag, "AT+CPMS=?");
    std::string answer = Poll(s, "AT+CPMS=?\r", 20, &written);
    WriteDebugLog(kTag, answer.c_str());
    OfferedStorages offered = ParseCPMSOffered(answer.c_str());
    if (offered.answered && !offered.reportsStorages) {
      NoteNotSupported();
      return true;
    }
  }
  return !failed;
}

}  // namespace gw
