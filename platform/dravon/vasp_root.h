// vasp_root: the VASP configuration root as Dravon's modules find it.
//
// Contract: [MMSC] VASPConfigDir of MMSC.INI with '/' at its end (a final
// '\' counts as the separator), else the program data folder; read at
// every call; not created. Any thread may call.
#pragma once
#include <string>

std::string VASPConfigRoot();
