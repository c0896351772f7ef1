#include "internal/packagesig/unique_members.h"

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

namespace pellora::packagesig {
namespace {

// Keeps the names seen in each open object; values themselves are not built.
class DuplicateFinder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool found = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    open_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    if (!open_.back().insert(name).second) found = true;
    return !found;  // one is enough: stop reading
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::vector<std::set<std::string>> open_;
};

}  // namespace

bool HasDuplicateMembers(std::string_view text) {
  DuplicateFinder finder;
  (void)nlohmann::json::sax_parse(text, &finder);
  return finder.found;
}

}  // namespace pellora::packagesig
