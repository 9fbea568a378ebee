// twoway_command: which 2-way command a received message or receipt starts
// (GetProgramToExecute), and the pieces of a configured command.
//
// Contract:
//  - ReceiveSMSCommand1, 2, ... of [KORVEL] are read from 1 upward until
//    the first missing or empty one. A value is keyword TAB command TAB
//    returns-reply TAB recipients; a value with fewer than two TABs is
//    repaired first (its last blank becomes a TAB, and with no TAB at all
//    the blank then last as well) - SplitCommandFields.
//  - Choice: keyword patterns (WildcardMatch) against the first word of the
//    text (up to the first byte at or below the blank, at most 199 bytes);
//    an entry with a recipient list (other than "*") that matches the
//    recipient displaces every entry without one; score = keyword length,
//    or first-word length + 1 for an exact match; the earlier entry wins a
//    tie. A binary message keeps the command only when it holds
//    "@@Binary@@". E-mail reply tracking ([MMSC] SMSEMailTrackSender, with
//    Tobrin bound) turns the command into a mailto: of the tracked address.
//  - URL and mailto: commands: placeholders replaced by URL-encoded values
//    (for "mailto:@@SMSPREFIX@@" the first word as it is, and the text
//    loses it). Programs: the configured command line is split once into
//    an argument vector (SplitCommandLine); each placeholder's value is put
//    inside the argument where it stands and never split again; the program
//    itself (the first argument) takes no placeholders. Control characters
//    of the text become blanks for programs.
//  - ReceiveSMSCharset (not "utf-8", a known charset): the first word and
//    the text go to that charset for URLs and programs.
//  - Reads settings and Tobrin; keeps no state; any thread.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/command_line.h"

namespace gw {

using namespace core;

struct CommandFields {
  std::string keyword;
  std::string command;
  bool returnsReply = false;
  std::string recipients;
};

// One ReceiveSMSCommand value, after the TAB repair; fields beyond the
// fourth TAB are ignored, sizes as configured (249, 2047, -, 1023).
CommandFields SplitCommandFields(const std::string& value);


// What the message offers the commands.
struct TwoWayMessage {
  std::string sender;
  std::string recipient;
  std::string text;  // UTF-8 (a binary message: hexadecimal data)
  std::string udh;
  unsigned dcs = 0;
  unsigned pid = 0;
  bool binary = false;
  std::string messageId;  // the inbound file's name with its extension
  std::string smppOptions;
  std::string serviceType;
  std::string receivedSMSC;
  std::string connection;  // receiving connection
  std::string receiptMessageId;
  std::string date;  // yyyymmdd
  std::string time;  // hhmmss
};

enum class CommandKind { kURL, kMailto, kProgram };

struct ChosenCommand {
  CommandKind kind = CommandKind::kProgram;
  std::string command;            // URL or mailto: text, finished; a program's configured line
  std::vector<std::string> argv;  // a program's arguments, finished
  bool returnsReply = false;
  std::string text;  // the message text as the command sees it (mail body for mailto:@@SMSPREFIX@@)
};

std::optional<ChosenCommand> GetProgramToExecute(const TwoWayMessage& message);

// The address (and subject) to which an SMS from sender to recipient
// replies, when e-mail reply tracking knows one.
bool GetSMSEMailReplyAddress(const char* recipient, const char* sender, std::string& address, std::string& subject);

}  // namespace gw
