/*
 * Builds a chain of nested directories with the unpack directory at its bottom, then judges an
 * unpacking run by walking the whole tree. The constructor fixes the paths, Check holds each
 * listed entry against them, and Reset clears the target between inputs. Reset leaves entries
 * outside the target alone.
 */
#include "fuzz/support/confinement.h"

#include <sys/stat.h>

#include <algorithm>

namespace pellora::fuzz {

ConfinementChain::ConfinementChain(const ScratchDir& scratch, int depth) : root_(scratch.path()) {
  std::string rel;
  for (int i = 0; i < depth; ++i) {
    rel += rel.empty() ? "c" : "/c";
    ::mkdir((root_ + "/" + rel).c_str(), 0700);
  }
  targetRel_ = rel.empty() ? "target" : rel + "/target";
  target_ = root_ + "/" + targetRel_;
  // Failures further up are caught here, since the target cannot be made without its parents.
  if (::mkdir(target_.c_str(), 0700) != 0) Violation("cannot make " + target_);
}

void ConfinementChain::Check(const std::vector<std::string>& allowed) const {
  // The trailing slash keeps a sibling such as "c/target2" from counting as inside "c/target".
  const std::string inside = targetRel_ + "/";
  for (const std::string& rel : ListTree(root_)) {
    if (rel.compare(0, inside.size(), inside) == 0) {
      struct stat st{};
      if (::lstat((root_ + "/" + rel).c_str(), &st) != 0) Violation("cannot examine " + rel);
      if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) Violation("a link or special file was made: " + rel);
      if (st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) Violation("set-user-ID, set-group-ID or sticky bit on " + rel);
      continue;
    }
    // The chain itself: every prefix of the unpack directory's path.
    bool chain = targetRel_.compare(0, rel.size(), rel) == 0 &&
                 (rel.size() == targetRel_.size() || targetRel_[rel.size()] == '/');
    // For "c/c/target", the entries "c" and "c/c" pass; "c/c/tar" is also a prefix but is not
    // followed by a slash.
    if (chain) continue;
    if (std::find(allowed.begin(), allowed.end(), rel) != allowed.end()) continue;
    Violation("an entry landed outside the unpack directory: " + rel);
  }
}

void ConfinementChain::Reset() const { EmptyDir(target_); }

}  // namespace pellora::fuzz
