#include "internal/dynlib/library.h"

#include <dlfcn.h>

#include <utility>

namespace pellora::dynlib {

Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), file_(std::move(other.file_)) {}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    if (handle_) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    file_ = std::move(other.file_);
  }
  return *this;
}

Library::~Library() {
  if (handle_) ::dlclose(handle_);
}

Result<Library> Library::Open(const std::string& file, Binding binding, Lifetime lifetime) {
  int flags = (binding == Binding::Now ? RTLD_NOW : RTLD_LAZY) | RTLD_LOCAL;
  if (lifetime == Lifetime::Process) flags |= RTLD_NODELETE;
  Library lib;
  lib.file_ = file;
  lib.handle_ = ::dlopen(file.empty() ? nullptr : file.c_str(), flags);
  if (lib.handle_) return lib;
  const char* e = ::dlerror();
  const std::string cause = e ? e : "unknown loader error";
  // The loader says only in words whether the file itself is absent or a
  // library it needs: its message then starts with the name asked for.
  const bool absent = !file.empty() && cause.rfind(file + ": cannot open shared object file", 0) == 0;
  return Error(cause, absent ? ErrorCode::NotFound : ErrorCode::Unspecified);
}

void* Library::Find(const char* symbol) const { return handle_ ? ::dlsym(handle_, symbol) : nullptr; }

}  // namespace pellora::dynlib
