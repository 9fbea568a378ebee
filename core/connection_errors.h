// connection_errors: the marker file of a connection in error.
//
// Contract:
//  - <PrivateData><connection name>.ERR, with ':', '/' and '\' of the name
//    written as '-', holds the text of the connection's current error and
//    exists only while the connection is in error.
//  - WriteConnectionErrorFile(name, text): replaces the file with exactly
//    the text (written under a temporary name and renamed, so a reader
//    never sees an empty or half file); an empty or null text deletes it.
//  - ReadConnectionErrorFile(name): at most the first 250 bytes; empty when
//    the file is missing or empty (the connection is not in error).
#pragma once
#include <cstddef>
#include <string>

namespace core {

inline constexpr size_t kConnectionErrorReadMax = 250;

std::string GetConnectionErrorFilePath(const char* connectionName);
bool WriteConnectionErrorFile(const char* connectionName, const char* errorText);
std::string ReadConnectionErrorFile(const char* connectionName);

}  // namespace core
