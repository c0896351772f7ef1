#pragma once
// The update's work folder `temp` in the application directory: the backup,
// its emptying and the staging all happen in it, so it and everything
// directly in it must be the Upgrader's own, never a planted link.
#include <string>

#include "internal/result/result.h"

namespace pellora::upgrader {

// Fine when `temp` is missing (it is made later), and when it is a real
// directory without a symbolic link directly inside it. Otherwise:
// "<path> is a symbolic link; remove it so that updates can run", or the
// failure to look.
Status CheckWorkFolder(const std::string& applicationPath);

}  // namespace pellora::upgrader
