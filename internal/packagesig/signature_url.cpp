#include "internal/packagesig/signature_url.h"

namespace pellora::packagesig {

std::string SignatureUrl(std::string_view packageUrl) {
  std::string_view address = packageUrl.substr(0, packageUrl.find('#'));
  size_t query = address.find('?');
  std::string out(address.substr(0, query));
  out += ".sig";
  if (query != std::string_view::npos) out += address.substr(query);
  return out;
}

}  // namespace pellora::packagesig
