#pragma once
// The check behind the unpacking targets: an archive may name any path, but
// nothing it holds may land outside the directory it is unpacked into.
#include <string>
#include <vector>

#include "fuzz/support/scratch_dir.h"

namespace pellora::fuzz {

// The unpack directory sits at the bottom of a chain of directories inside
// the scratch directory, so an entry that climbs out with ".." (up to the
// chain's depth) lands where Check sees it.
class ConfinementChain {
 public:
  ConfinementChain(const ScratchDir& scratch, int depth);

  const std::string& target() const { return target_; }

  // Aborts when anything lies in the chain outside the unpack directory
  // (apart from `allowed`, names directly in the scratch directory), or when
  // anything below it is a link, device, FIFO or socket or carries the
  // set-user-ID, set-group-ID or sticky bit.
  void Check(const std::vector<std::string>& allowed = {}) const;

  // Empties the unpack directory for the next input.
  void Reset() const;

 private:
  std::string root_;
  std::string targetRel_;  // "c/c/.../target"
  std::string target_;
};

}  // namespace pellora::fuzz
