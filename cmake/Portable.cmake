# Portable programs: one release for every desktop distribution with glibc
# 2.34 or newer. At run time the programs need only glibc, libgcc_s, zlib,
# OpenSSL 3 and what they open themselves (the toolkit, libcurl,
# libarchive). RE2 and the C++ runtime are linked in, and nothing linked in
# is exported: the toolkit loads its own libraries (its C++ runtime among
# them) into the same process, and must never bind to a copy of ours.
# tests/e2e/test_release_libraries.py checks the installed programs.
option(PELLORA_PORTABLE "Build programs that run on every supported distribution (turn off only for local work)" ON)

if(PELLORA_PORTABLE)
  find_library(PELLORA_RE2_STATIC NAMES libre2.a HINTS ${RE2_LIBRARY_DIRS})
  if(NOT PELLORA_RE2_STATIC)
    message(FATAL_ERROR "PELLORA_PORTABLE needs the static RE2 library libre2.a (Debian: libre2-dev)")
  endif()
  # RE2 of the 2022 series (Debian 12) needs nothing more; later ones need
  # abseil (Debian 13), whose static archives pkg-config --static names and
  # which are linked in the same way, as one group since they refer to each
  # other.
  set(_re2_needs)
  foreach(_lib IN LISTS RE2_STATIC_LIBRARIES)
    # (the C and C++ runtimes, which the compiler links itself)
    if(_lib MATCHES "^(re2|pthread|m|rt|dl|c|gcc|gcc_s|atomic|stdc\\+\\+)$")
      continue()
    endif()
    find_library(_archive NAMES lib${_lib}.a HINTS ${RE2_STATIC_LIBRARY_DIRS} NO_CACHE)
    if(NOT _archive)
      message(FATAL_ERROR "PELLORA_PORTABLE: this RE2 needs the static library lib${_lib}.a, which is not "
                          "installed; install the static archives of RE2's dependencies (Debian: libabsl-dev), "
                          "or configure with -DPELLORA_PORTABLE=OFF for local work")
    endif()
    list(APPEND _re2_needs ${_archive})
    unset(_archive)
  endforeach()
  list(REMOVE_DUPLICATES _re2_needs)
  add_library(pellora_re2 STATIC IMPORTED GLOBAL)
  set_target_properties(pellora_re2 PROPERTIES IMPORTED_LOCATION ${PELLORA_RE2_STATIC}
    INTERFACE_INCLUDE_DIRECTORIES "${RE2_INCLUDE_DIRS}")
  if(_re2_needs)
    list(JOIN _re2_needs "," _re2_group)
    target_link_libraries(pellora_re2 INTERFACE "$<LINK_GROUP:RESCAN,${_re2_group}>")
  endif()
  target_link_libraries(pellora_re2 INTERFACE Threads::Threads)
else()
  message(STATUS "PELLORA_PORTABLE is off: the programs run only on systems like this one")
  add_library(pellora_re2 INTERFACE IMPORTED GLOBAL)
  set_target_properties(pellora_re2 PROPERTIES INTERFACE_LINK_LIBRARIES PkgConfig::RE2)
endif()

# pellora_portable_program(target): the link of a shipped program.
function(pellora_portable_program target)
  if(PELLORA_PORTABLE)
    # The C++ runtime of the build machine is newer than many systems'
    # (GLIBCXX_3.4.30 here); libgcc_s stays shared, as its static unwinder
    # would need glibc 2.35's _dl_find_object. --exclude-libs keeps every
    # static archive's symbols out of the dynamic symbol table, and
    # --as-needed drops libraries nothing calls.
    target_link_options(${target} PRIVATE -static-libstdc++ -Wl,--exclude-libs,ALL -Wl,--as-needed)
    # The linked-in C++ runtime refers to glibc 2.36's arc4random; an object
    # file of the program itself defines it first.
    target_link_libraries(${target} PRIVATE pellora_glibcbaseline)
  endif()
endfunction()
