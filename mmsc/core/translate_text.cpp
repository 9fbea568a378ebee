// translate_text: [TranslateText] getters (see translate_text.h).
#include "mmsc/core/translate_text.h"

#include <vector>

#include "platform/quillet/quillet.h"

namespace mmsc {

namespace {

// Looks up a fixed English text in the INI section, passing it both as key and as default, so a
// missing translation falls back to the English. The getters differ only in the text they supply,
// and no state outlives a call.
std::string Translate(const char* english, size_t size) {
  if (size == 0) return "";
  // The extra zeroed byte lies beyond the size passed on, so the text stays terminated.
  std::vector<char> value(size + 1, '\0');
  MMSCIniGetProfileString("TranslateText", english, english, value.data(), static_cast<int>(size));
  return std::string(value.data());
}

}  // namespace

std::string GetTranslateTextMultimediaMessage(size_t size) { return Translate("Multimedia Message", size); }
std::string GetTranslateTextSubject(size_t size) { return Translate("Subject", size); }
std::string GetTranslateTextFrom(size_t size) { return Translate("From", size); }
std::string GetTranslateTextDownloadImage(size_t size) { return Translate("Download image", size); }
std::string GetTranslateTextDownloadAudio(size_t size) { return Translate("Download audio", size); }
std::string GetTranslateTextDownloadVideo(size_t size) { return Translate("Download video", size); }
std::string GetTranslateTextDownloadFile(size_t size) { return Translate("Download file", size); }

}  // namespace mmsc
