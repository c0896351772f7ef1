#pragma once
// What one unpacking put in place: its entries' paths relative to the agent
// directory ("Drevik/bin/Drevik"), so the permission step changes those and
// nothing else that lies beside them, and which directories it made itself.
#include <map>
#include <set>
#include <string>

namespace pellora::agent {

class PackageEntries {
 public:
  enum class Kind { File, Directory };

  void Add(const std::string& rel, Kind kind = Kind::File) { paths_[rel] = kind; }
  // The directory at `rel` did not exist before: the unpacking made it.
  void AddMadeDirectory(const std::string& rel) { madeDirs_.insert(rel); }

  // True when the package wrote the entry at `rel`.
  bool Holds(const std::string& rel) const { return paths_.count(rel) != 0; }
  // True when the package wrote something below the directory `rel` (which
  // it may have made only as the parent of its entries).
  bool HoldsBelow(const std::string& rel) const {
    const std::string prefix = rel.empty() ? "" : rel + "/";
    auto it = paths_.lower_bound(prefix);
    return it != paths_.end() && it->first.compare(0, prefix.size(), prefix) == 0 && it->first.size() > prefix.size();
  }
  bool MadeDirectory(const std::string& rel) const { return madeDirs_.count(rel) != 0; }

  // Every entry put in place, by path, with its kind.
  std::map<std::string, Kind>::const_iterator begin() const { return paths_.begin(); }
  std::map<std::string, Kind>::const_iterator end() const { return paths_.end(); }

 private:
  std::map<std::string, Kind> paths_;
  std::set<std::string> madeDirs_;
};

}  // namespace pellora::agent
