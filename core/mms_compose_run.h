// mms_compose_run: the two steps between an MMS header text file
// (mms_text_file.h) and its binary MMS, shared by the programs that submit
// MMS: the generated SMIL presentation, and the run of the composer program.
// Nothing here reads a program's settings: the caller hands its values in.
//
// Contract:
//  - BuildAutoSMIL(headerPath, options, smilPath): reads the header file's
//    parts; when none is application/smil (a part without a type takes it
//    from its file name, a ".dm" ending left out), writes <name>.smil beside
//    the header file and appends its part line
//    ("application/smil;charset=utf-8") to the header file; smilPath
//    receives the file written. The SMIL: "<smil>", the layout (the
//    options' header, or an image region over a text region; none in the
//    old format), a body of <par> elements opened with the options' tags
//    (text, video, else the image one; audio joins the open par), each par
//    holding at most one text or visual item and one audio item; elements
//    text, video, img, audio or ref by type, with the Text / Image region
//    outside the old format; src values XML-escaped. With a fileName
//    the SMIL is that file instead, relative to the header file's folder
//    (its part line names it so, and src values are then the part names
//    alone, as the file lies beside the parts). False when a part is SMIL
//    already or a file cannot be read or written.
//  - RunMessageComposer(headerPath, run): runs run.program with the blank-
//    separated run.parameters and the header file (an argument vector,
//    never a shell), its standard error into <name>.err (debug-logged, cut
//    to 1024 characters, then removed, under run.logTag), killed after
//    run.timeoutSeconds.
//    True when it exited 0 and wrote <name>.MMS beside the header file; a
//    failed or stopped run leaves no .MMS. The header file stays.
//  - Any thread; the files are the caller's.
#pragma once
#include <string>

namespace core {

struct AutoSMILOptions {
  bool oldFormat = false;    // no layout and no regions
  std::string header;        // the <head> text; empty: the built-in layout
  std::string parText;       // the <par ...> tag opening a text item
  std::string parImage;      // ... an image or other item (and audio)
  std::string parVideo;      // ... a video item
};

bool BuildAutoSMIL(const std::string& headerPath, const AutoSMILOptions& options, std::string& smilPath);
// The same, the SMIL written to fileName (relative to the header file's
// folder; empty: <name>.smil beside it).
bool BuildAutoSMIL(const std::string& headerPath, const AutoSMILOptions& options, const std::string& fileName,
                   std::string& smilPath);

struct ComposerRun {
  std::string program;     // the composer's path
  std::string parameters;  // options before the header file, blank-separated
  int timeoutSeconds = 300;
  const char* logTag = "";  // the debug log's tag of the caller
};

bool RunMessageComposer(const std::string& headerPath, const ComposerRun& run);

}  // namespace core
