#pragma once
// The release the Upgrader installed last, kept in APPLICATION_PATH/release:
// the signed statement's version and signing time (what a later statement
// must not go back behind) and the version of each program it installed.
#include <optional>
#include <string>

#include "internal/packagesig/release_statement.h"
#include "internal/result/result.h"

namespace pellora::upgrader {

// nullopt when no statement was ever taken (or the file is unreadable: the
// installed version still keeps older releases out).
std::optional<packagesig::TakenRelease> ReadTakenRelease(const std::string& appPath);

// Written atomically once both programs of the release are in place.
Status RecordRelease(const std::string& appPath, const packagesig::ReleaseStatement& statement);

}  // namespace pellora::upgrader
