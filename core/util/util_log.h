// util_log: how a pure helper reports a fault without knowing any log.
//
// Contract:
//  - The helpers in util/ write no file themselves; they hand a tag and a
//    text to the sink a program installed with SetUtilLogSink (its debug
//    log). Level 1 is an ordinary trace line, level 2 a verbose one that
//    the sink shows only when the program's verbose trace is on.
//  - With no sink installed the call does nothing. A program may also say
//    whether verbose lines are wanted (SetUtilLogVerboseWanted): while its
//    check says no, a verbose line is not even formatted.
//  - Any thread may call; the sink must be thread-safe.
#pragma once

namespace core {

using UtilLogSink = void (*)(int level, const char* tag, const char* text);

using UtilLogWanted = bool (*)();

void SetUtilLogSink(UtilLogSink sink);
void SetUtilLogVerboseWanted(UtilLogWanted wanted);
void UtilLog(const char* tag, const char* text);
void UtilLogF(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void UtilLogVerboseF(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace core
