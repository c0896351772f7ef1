#pragma once
// The status names a replacement reports beside its error; the update check
// writes them into the log.
namespace pellora::upgrader {

inline constexpr const char* kErrorSuccess = "ERROR_SUCCESS";
inline constexpr const char* kErrorCheckingTemp = "ERROR_CHECKING_TEMP";
inline constexpr const char* kErrorCreatingTempdir = "ERROR_CREATING_TEMPDIR";
inline constexpr const char* kErrorUnknown = "ERROR_UNKNOWN";
inline constexpr const char* kErrorCreatingBackup = "ERROR_CREATING_BACKUP";
inline constexpr const char* kErrorRemovingFiles = "ERROR_REMOVING_FILES";
inline constexpr const char* kErrorOpeningZip = "ERROR_OPENING_ZIP";
inline constexpr const char* kErrorUnzipping = "ERROR_UNZIPPING";
// The package may not be put in place: its program was built with another
// configuration key or carries none, or the package holds entries beyond its
// own folder, one name twice or too much data; nothing was replaced.
inline constexpr const char* kErrorKeyMismatch = "ERROR_KEY_MISMATCH";

}  // namespace pellora::upgrader
