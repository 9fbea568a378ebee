// connection_errors: connection error marker files (see connection_errors.h).
#include "core/connection_errors.h"

#include "core/util/fileutil.h"
#include "platform/base/osfile.h"
#include "platform/quillet/quillet.h"

namespace core {

// Turns a connection name into the path of its marker file and writes, clears or reads the error
// text there, with writer and reader both going through GetConnectionErrorFilePath so that they
// agree on the file.
std::string GetConnectionErrorFilePath(const char* connectionName) {
  char dir[MAX_PATH + 1];
  GetPrivateDataDirectory(dir);
  std::string name = connectionName ? connectionName : "";
  MakeFileSafeName(name.data());
  return std::string(dir) + name + ".ERR";
}

bool WriteConnectionErrorFile(const char* connectionName, const char* errorText) {
  std::string path = GetConnectionErrorFilePath(connectionName);
  // The second test makes clearing succeed when there was no marker to remove; false means the
  // file is still there.
  if (!errorText || !*errorText) return osf::RemoveFile(path) || !osf::FileExists(path);
  return osf::WriteFileAtomic(path, errorText);
}

std::string ReadConnectionErrorFile(const char* connectionName) {
  osf::File file;
  if (osf::OpenFile(GetConnectionErrorFilePath(connectionName), osf::kRead, osf::kShareReadWrite, osf::kOpenExisting,
                    false, file) != 0)
    return "";
  char buffer[kConnectionErrorReadMax];
  long n = file.Read(buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

}  // namespace core
