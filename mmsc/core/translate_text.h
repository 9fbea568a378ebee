// translate_text: the operator's translations of the few fixed English
// words the MMS service centre writes for people ([TranslateText] of
// MMSC.INI, whose keys are the English texts).
//
// Contract:
//  - Each getter reads its key again at every call (a changed translation
//    applies at once) and returns the value as a copy: the English text
//    when the key or the section is missing, else the translation cut to
//    size - 1 characters (size counts a terminating NUL, as the callers'
//    buffers do: 50 for "Multimedia Message", 40 for the others).
//  - Any thread may call; nothing is shared between calls.
#pragma once
#include <cstddef>
#include <string>

namespace mmsc {

std::string GetTranslateTextMultimediaMessage(size_t size = 50);
std::string GetTranslateTextSubject(size_t size = 40);
std::string GetTranslateTextFrom(size_t size = 40);
std::string GetTranslateTextDownloadImage(size_t size = 40);
std::string GetTranslateTextDownloadAudio(size_t size = 40);
std::string GetTranslateTextDownloadVideo(size_t size = 40);
std::string GetTranslateTextDownloadFile(size_t size = 40);

}  // namespace mmsc
