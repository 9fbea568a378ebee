// data_folder_note: how the operator tools name the data folder they use.
//
// AnnounceDataFolder(program, mode) names the folder ($VANTREL_HOME, else
// the built-in default) on standard error, so a user without VANTREL_HOME
// sees where the tool reads and writes. A folder that does not exist is:
//  - kMustExist: an error line (with hint, when given) and false;
//  - kMake: made (false with an error line when it cannot be);
//  - kMayMiss: said so (the tool goes on with the settings' defaults).
// Header only: each tool is one program of its own.
#pragma once

#include <iostream>
#include <string>

#include "platform/base/osfile.h"
#include "platform/base/paths.h"

namespace tools {

enum class HomeMode { kMustExist, kMake, kMayMiss };

inline bool AnnounceDataFolder(const char* program, HomeMode mode, const char* hint = "") {
  const std::string& home = DataHome();
  if (!osf::IsDirectory(home)) {
    switch (mode) {
      case HomeMode::kMustExist:
        std::cerr << program << ": the data folder " << home << " does not exist; set VANTREL_HOME to the gateway's "
                  << "data folder" << hint << "\n";
        return false;
      case HomeMode::kMake:
        if (!osf::MakeDirs(home)) {
          std::cerr << program << ": cannot make the data folder " << home << "\n";
          return false;
        }
        break;
      case HomeMode::kMayMiss:
        std::cerr << program << ": data folder " << home << " (does not exist: the settings' defaults are used)\n";
        return true;
    }
  }
  std::cerr << program << ": data folder " << home << "\n";
  return true;
}

}  // namespace tools
