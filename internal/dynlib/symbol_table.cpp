#include "internal/dynlib/symbol_table.h"

#include <string>
#include <vector>

namespace pellora::dynlib {

Status ResolveTable(std::initializer_list<const Library*> libraries, std::span<const Symbol> table,
                    const MissingSymbol& missing) {
  std::vector<void*> found;
  found.reserve(table.size());
  for (const Symbol& symbol : table) {
    const Library& from = *libraries.begin()[symbol.library];
    void* address = from.Find(symbol.name);
    if (!address && symbol.required) {
      if (missing) return missing(symbol.name, from);
      return Error((from.file().empty() ? std::string("the program") : from.file()) + " has no " + symbol.name);
    }
    found.push_back(address);
  }
  for (std::size_t i = 0; i < table.size(); ++i) table[i].store(found[i]);
  return {};
}

}  // namespace pellora::dynlib
