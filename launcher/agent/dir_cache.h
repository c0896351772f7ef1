#pragma once
// The directory descriptors an unpacking keeps open, by their path below
// the tree's root, at most a fixed number: past it the one used longest ago
// goes, so the directories a package keeps coming back to stay open however
// its entries are ordered.
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "internal/fd/unique_fd.h"

namespace pellora::agent {

class DirCache {
 public:
  using SharedFd = std::shared_ptr<const UniqueFd>;

  explicit DirCache(size_t capacity) : capacity_(capacity) {}

  // The descriptor kept for `rel`, now the most recently used; null if none.
  SharedFd Find(const std::string& rel) {
    auto it = index_.find(rel);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

  // Keeps `fd` for `rel`, dropping the least recently used one when full
  // (a file being written holds its directory's descriptor on its own).
  void Put(const std::string& rel, SharedFd fd) {
    if (auto it = index_.find(rel); it != index_.end()) {
      it->second->second = std::move(fd);
      order_.splice(order_.begin(), order_, it->second);
      return;
    }
    order_.emplace_front(rel, std::move(fd));
    index_.emplace(rel, order_.begin());
    if (order_.size() > capacity_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }

  void Clear() {
    index_.clear();
    order_.clear();
  }

 private:
  using Order = std::list<std::pair<std::string, SharedFd>>;
  size_t capacity_;
  Order order_;  // most recently used first
  std::unordered_map<std::string, Order::iterator> index_;
};

}  // namespace pellora::agent
