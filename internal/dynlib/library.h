#pragma once
// A shared library opened at run time, owned: the handle is closed with
// dlclose when its owner goes. A library whose addresses are kept in a
// table for the life of the process is opened with Lifetime::Process, so
// that closing the handle never unloads what the table points into.
#include <string>

#include "internal/result/result.h"

namespace pellora::dynlib {

enum class Binding { Now, Lazy };
enum class Lifetime { Handle, Process };

class Library {
 public:
  Library() = default;
  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();

  // Opens `file` as the dynamic loader finds it; the empty name is the
  // program itself, whose lookups reach every library it has loaded. Fails
  // with the loader's own words; with code NotFound when it is the file
  // itself that is not there (not a library it needs, not a damaged file).
  static Result<Library> Open(const std::string& file, Binding binding = Binding::Now,
                              Lifetime lifetime = Lifetime::Handle);

  bool IsOpen() const { return handle_ != nullptr; }
  // The name it was opened by, as messages show it.
  const std::string& file() const { return file_; }
  // The symbol's address, or null when the library has none.
  void* Find(const char* symbol) const;
  // For the loader's own queries (dlinfo); the Library still owns it.
  void* native() const { return handle_; }

 private:
  void* handle_ = nullptr;
  std::string file_;
};

}  // namespace pellora::dynlib
