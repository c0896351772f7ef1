// The ISA-L engine, its library opened at run time; the launcher runs the
// same without it, on zlib. Raw deflate data, as for zlib: the gzip frame
// and the CRC-32 are the caller's.
#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "internal/archive/inflater.h"
#include "internal/archive/inflater_engines.h"
#include "internal/dynlib/library.h"
#include "internal/dynlib/symbol_table.h"

#if __has_include(<isa-l.h>) && __has_include(<isa-l/igzip_lib.h>)
#include <isa-l.h>
#include <isa-l/igzip_lib.h>
#define PELLORA_HAVE_ISAL 1
#endif

namespace pellora::archive {

#ifdef PELLORA_HAVE_ISAL
namespace {

// The one symbol table: X(name, return type, parameter list).
#define PELLORA_ISAL_SYMBOLS(X)                                  \
  X(isal_inflate_init, void, (inflate_state * state))            \
  X(isal_inflate_reset, void, (inflate_state * state))           \
  X(isal_inflate, int, (inflate_state * state))                  \
  X(crc32_gzip_refl, uint32_t, (uint32_t crc, const unsigned char* data, uint64_t size))

struct IsalApi {
#define PELLORA_ISAL_POINTER(name, ret, params) ret(*name) params = nullptr;
  PELLORA_ISAL_SYMBOLS(PELLORA_ISAL_POINTER)
#undef PELLORA_ISAL_POINTER
};

// Filled once, whole or not at all.
IsalApi g_isal;

#define PELLORA_ISAL_ENTRY(name, ret, params) PELLORA_DYNLIB_SYMBOL(name, g_isal.name, ret, params, true, 0)
constexpr dynlib::Symbol kIsalTable[] = {PELLORA_ISAL_SYMBOLS(PELLORA_ISAL_ENTRY)};
#undef PELLORA_ISAL_ENTRY

#define PELLORA_STR2(x) #x
#define PELLORA_STR(x) PELLORA_STR2(x)
// The release whose headers this was built with: the inflater's state is a
// structure the caller allocates, and its layout has changed between
// releases of the same library name, so only that release's file is used.
constexpr const char* kBuiltRelease =
    "libisal.so." PELLORA_STR(ISAL_MAJOR_VERSION) ".0." PELLORA_STR(ISAL_MINOR_VERSION);

bool IsBuiltRelease(const dynlib::Library& lib) {
  struct link_map* map = nullptr;
  if (::dlinfo(lib.native(), RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) return false;
  char real[PATH_MAX];
  if (::realpath(map->l_name, real) == nullptr) return false;
  const char* base = std::strrchr(real, '/');
  return std::strcmp(base ? base + 1 : real, kBuiltRelease) == 0;
}

// Opened once per process and kept: the library is small and read-only. Any
// other release, or one short of a symbol, is closed again and zlib inflates.
const IsalApi* LoadIsal() {
  static const bool loaded = [] {
    Result<dynlib::Library> lib = dynlib::Library::Open("libisal.so.2");
    if (!lib || !IsBuiltRelease(*lib)) return false;
    if (!dynlib::ResolveTable({&*lib}, kIsalTable).ok()) return false;
    // The table points into it from now on, up to the process's very end.
    static dynlib::Library* const kept = new dynlib::Library(std::move(*lib));
    return kept->IsOpen();
  }();
  return loaded ? &g_isal : nullptr;
}

// ISA-L's CRC-32 is the gzip one, several times as fast as zlib's.
uint32_t Crc(uint32_t crc, const uint8_t* data, size_t size) {
  return LoadIsal()->crc32_gzip_refl(crc, data, size);
}

class IsalInflater final : public Inflater {
 public:
  explicit IsalInflater(const IsalApi& api) : api_(api), state_(std::make_unique<inflate_state>()) {
    api_.isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_DEFLATE;
  }

  void StartMember() override {
    api_.isal_inflate_reset(state_.get());
    state_->crc_flag = ISAL_DEFLATE;
  }

  InflateStep Inflate(const uint8_t* in, size_t inLength, uint8_t* out, size_t outLength) override {
    inflate_state& s = *state_;
    s.next_in = const_cast<uint8_t*>(in);
    s.avail_in = static_cast<uint32_t>(inLength);
    s.next_out = out;
    s.avail_out = static_cast<uint32_t>(outLength);
    const int rc = api_.isal_inflate(&s);
    InflateStep step;
    step.next = s.next_in;
    // On some damaged data ISA-L's count of room left wraps below zero
    // without its writing past the room: nothing it gave then counts.
    if (s.avail_out > outLength) {
      step.error = "flate: corrupt input";
      return step;
    }
    step.produced = outLength - s.avail_out;
    step.memberEnd = rc == ISAL_DECOMP_OK && s.block_state == ISAL_BLOCK_FINISH;
    // Raw data leaves the whole bytes read past its end in the bit buffer:
    // they are the trailer's, so they go back.
    if (step.memberEnd && s.read_in_length > 0) step.next -= s.read_in_length / 8;
    switch (rc) {
      case ISAL_DECOMP_OK:
        break;
      default:
        step.error = "flate: corrupt input";
        break;
    }
    return step;
  }

  const char* name() const override { return "isa-l"; }
  Crc32Function crc32() const override { return Crc; }

 private:
  const IsalApi& api_;
  std::unique_ptr<inflate_state> state_;  // about 40 KiB: on the heap
};

}  // namespace

std::unique_ptr<Inflater> MakeIsalInflater() {
  const IsalApi* api = LoadIsal();
  if (!api) return nullptr;
  return std::make_unique<IsalInflater>(*api);
}

#else

std::unique_ptr<Inflater> MakeIsalInflater() { return nullptr; }

#endif

}  // namespace pellora::archive
