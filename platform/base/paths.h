// paths: where the programs find their data and themselves.
//
// Contract: DataHome is $VANTREL_HOME (default /var/lib/vantrel), ending in
// '/'. ProgramDir is $VANTREL_PROGRAM_DIR when set, else the folder of the
// running executable, ending in '/'. Both follow the environment on every
// call, so tests may change it between cases; DataHome keeps a copy per
// thread that it checks against the environment's entry (no walk of the
// whole environment), and its result is good until the thread's next call.
// The executable's folder is read once per process.
#pragma once
#include <string>

const std::string& DataHome();
std::string ProgramDir();
