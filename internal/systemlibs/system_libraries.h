#pragma once
// The system libraries the programs open at run time instead of linking:
// libcurl and libarchive. A release runs on distributions whose file names
// and symbol versions for these differ; opened by file name and resolved by
// symbol name, one build serves them all. A missing library is a one-line
// error naming the package to install.
#include <string>
#include <vector>

#include "internal/result/result.h"

namespace pellora::systemlibs {

// libcurl comes in two builds with one interface: "libcurl.so.4" (OpenSSL)
// and "libcurl-gnutls.so.4" (GnuTLS); the first one found is used.
const std::vector<std::string>& CurlFiles();
// "libarchive.so.13".
const std::vector<std::string>& ArchiveFiles();

// Opens libcurl from CurlFiles() once per process and fills every dl_curl_
// pointer (curl_symbols.h); later calls give the first call's result.
Status LoadCurl();
// The same for libarchive and the dl_archive_ pointers (archive_symbols.h).
Status LoadArchive();
// Both, as each program checks before it does anything else.
Status LoadSystemLibraries();

// What LoadCurl and LoadArchive do once: opens the first of `files` that
// loads and resolves the whole table. The pointers are only set when every
// symbol was found. Fails as
//   "libcurl is not installed; install it with your system's package manager: <packages>"
// when none of the files exists, naming the file and the loader's error when
// one exists but cannot be loaded, and naming the symbol when one is missing.
Status OpenCurl(const std::vector<std::string>& files);
Status OpenArchive(const std::vector<std::string>& files);

}  // namespace pellora::systemlibs
