#pragma once
// Resolving a table of symbols from opened libraries, all or nothing.
//
// Guarantees:
// - Every symbol is looked up before any is stored: the table's pointers
//   change only when every required symbol was found, and then all of them
//   at once (a missing optional symbol is stored as null).
// - A missing required symbol fails, naming the first one in table order and
//   the library it was looked for in, in the caller's words when given.
// - Nothing is opened or closed here: the libraries' owners keep the
//   addresses valid (dynlib::Lifetime::Process for tables kept for good).
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <span>
#include <string_view>

#include "internal/dynlib/library.h"
#include "internal/result/result.h"

namespace pellora::dynlib {

// One entry of a table: the symbol's name, whether the table works without
// it, which of the given libraries it is looked up in, and how its address
// is stored in the table's typed pointer.
struct Symbol {
  const char* name;
  bool required;
  std::size_t library;
  void (*store)(void* address);
};

// Words for a missing required symbol; by default "<file> has no <symbol>".
using MissingSymbol = std::function<Error(std::string_view symbol, const Library& library)>;

Status ResolveTable(std::initializer_list<const Library*> libraries, std::span<const Symbol> table,
                    const MissingSymbol& missing = {});

}  // namespace pellora::dynlib

// An entry for an X-macro table whose pointer is `pointer`, of type
// ret(*)params: PELLORA_DYNLIB_SYMBOL(name, dl_name, ret, params, required, library).
#define PELLORA_DYNLIB_SYMBOL(name, pointer, ret, params, required, library) \
  ::pellora::dynlib::Symbol{#name, required, library,                        \
                            [](void* address) { pointer = reinterpret_cast<ret(*) params>(address); }},
