// The ISA-L engine, its library opened at run time; the launcher runs the
// same without it, on zlib. Raw deflate data, as for zlib: the gzip frame
// and the CRC-32 are the caller's.
#include <dlfcn.h>
#include <link.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "internal/archive/inflater.h"
#include "internal/archive/inflater_engines.h"

#if __has_include(<isa-l.h>) && __has_include(<isa-l/igzip_lib.h>)
#include <isa-l.h>
#include <isa-l/igzip_lib.h>
#define PELLORA_HAVE_ISAL 1
#endif

namespace pellora::archive {

#ifdef PELLORA_HAVE_ISAL
namespace {

struct IsalApi {
  void (*init)(inflate_state*) = nullptr;
  void (*reset)(inflate_state*) = nullptr;
  int (*inflate)(inflate_state*) = nullptr;
};

#define PELLORA_STR2(x) #x
#define PELLORA_STR(x) PELLORA_STR2(x)
// The release whose headers this was built with: the inflater's state is a
// structure the caller allocates, and its layout has changed between
// releases of the same library name, so only that release's file is used.
constexpr const char* kBuiltRelease =
    "libisal.so." PELLORA_STR(ISAL_MAJOR_VERSION) ".0." PELLORA_STR(ISAL_MINOR_VERSION);

bool IsBuiltRelease(void* lib) {
  struct link_map* map = nullptr;
  if (::dlinfo(lib, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) return false;
  char real[PATH_MAX];
  if (::realpath(map->l_name, real) == nullptr) return false;
  const char* base = std::strrchr(real, '/');
  return std::strcmp(base ? base + 1 : real, kBuiltRelease) == 0;
}

// Opened once per process and kept: the library is small and read-only.
const IsalApi* LoadIsal() {
  static IsalApi api;
  static bool loaded = false;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = ::dlopen("libisal.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    if (!IsBuiltRelease(lib)) {
      ::dlclose(lib);
      return;
    }
    api.init = reinterpret_cast<void (*)(inflate_state*)>(::dlsym(lib, "isal_inflate_init"));
    api.reset = reinterpret_cast<void (*)(inflate_state*)>(::dlsym(lib, "isal_inflate_reset"));
    api.inflate = reinterpret_cast<int (*)(inflate_state*)>(::dlsym(lib, "isal_inflate"));
    loaded = api.init && api.reset && api.inflate;
  });
  return loaded ? &api : nullptr;
}

class IsalInflater final : public Inflater {
 public:
  explicit IsalInflater(const IsalApi& api) : api_(api), state_(std::make_unique<inflate_state>()) {
    api_.init(state_.get());
    state_->crc_flag = ISAL_DEFLATE;
  }

  void StartMember() override {
    api_.reset(state_.get());
    state_->crc_flag = ISAL_DEFLATE;
  }

  InflateStep Inflate(const uint8_t* in, size_t inLength, uint8_t* out, size_t outLength) override {
    inflate_state& s = *state_;
    s.next_in = const_cast<uint8_t*>(in);
    s.avail_in = static_cast<uint32_t>(inLength);
    s.next_out = out;
    s.avail_out = static_cast<uint32_t>(outLength);
    const int rc = api_.inflate(&s);
    InflateStep step;
    step.next = s.next_in;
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
