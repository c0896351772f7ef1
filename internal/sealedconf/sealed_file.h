#pragma once
// Reading a sealed file: the configuration file's launcher reader and the
// Upgrader's reader share this, so both report the same errors.
#include <string>

#include "internal/result/result.h"
#include "internal/sealedconf/seal_cipher.h"

namespace pellora::sealedconf {

// The opened text of the file at `path`. A file that cannot be read gives
// "Application Error 800" with code ReadFailed (there is nothing of it to
// keep); so does one that is a symbolic link, no regular file (a FIFO, a
// device) or larger than 16 MiB, after logging ERROR "Error reading
// configuration file: <path> is ...; it is not read". One that cannot be
// opened under `key` logs ERROR "Error decrypting data: <cause>" and gives
// "Application Error 600".
Result<std::string> OpenSealedFile(const std::string& path, const Key& key);

// What both readers give when the opened text is no record of the shape
// they read: "Application Error 700".
Error NotARecord();

}  // namespace pellora::sealedconf
