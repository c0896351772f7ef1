#pragma once
// What one unpacking put in place: its entries' paths relative to the agent
// directory ("Drevik/bin/Drevik"), so the permission step changes those and
// nothing else that lies beside them.
#include <set>
#include <string>

namespace pellora::agent {

class PackageEntries {
 public:
  void Add(const std::string& rel) { paths_.insert(rel); }
  // True when the package wrote the entry at `rel`.
  bool Holds(const std::string& rel) const { return paths_.count(rel) != 0; }
  // True when the package wrote something below the directory `rel` (which
  // it may have made only as the parent of its entries).
  // Every entry, parents before what they hold.
  const std::set<std::string>& paths() const { return paths_; }
  bool HoldsBelow(const std::string& rel) const {
    const std::string prefix = rel.empty() ? "" : rel + "/";
    auto it = paths_.lower_bound(prefix);
    return it != paths_.end() && it->compare(0, prefix.size(), prefix) == 0 && it->size() > prefix.size();
  }

 private:
  std::set<std::string> paths_;
};

}  // namespace pellora::agent
