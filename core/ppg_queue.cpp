/*
 * Writes one push message as a request file into the queue folder. WritePPGQueueFile creates the
 * file, builds the whole text in memory, writes it and only then publishes it; a failed write or
 * publish discards the file.
 */
#include "core/ppg_queue.h"

#include "core/queue_create.h"
#include "core/util/strutil.h"
#include "platform/quillet/quillet.h"

namespace core {

namespace {

void Line(std::string& text, const char* key, const std::string& value) {
  text += key;
  text += '=';
  // A line break inside a value would otherwise start a new line of the file.
  text += WithoutControlChars(value);
  text += "\r\n";
}

}  // namespace

std::string GetPPGQueueDirectory() {
  char data[4096] = "";
  GetProgramDataDirectory(data);
  return std::string(data) + "OUTPPGQ/";
}

bool WritePPGQueueFile(const std::string& number, const std::string& contentType, const std::string& applicationId,
                       const std::string& dataHex) {
  NewQueueFile f;
  if (!CreateMessageFile(f, GetPPGQueueDirectory(), "req")) return false;
  std::string text = "[WAPPUSH]\r\n";
  Line(text, "PhoneNumber", number);
  Line(text, "ContentType", contentType);
  if (!applicationId.empty()) Line(text, "XWapApplicationId", applicationId);
  Line(text, "Data", dataHex);
  if (!f.file.WriteAll(text) || !PublishQueueFile(f)) {
    DiscardQueueFile(f);
    return false;
  }
  return true;
}

}  // namespace core
