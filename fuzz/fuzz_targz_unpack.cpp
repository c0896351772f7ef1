// The agent package: a gzip-compressed tar from the network, unpacked by
// the update (into a staging folder, then put in place in the agent
// directory). Whatever the archive holds, nothing
// may land outside that directory, no link, device or FIFO is made, no
// set-user-ID or similar bit is set, and no file appears that the archive
// does not name (a half-written temporary, say).
//
// The first input byte picks the form: odd, the rest is a tar stream that is
// gzip-compressed here first (so mutations reach the tar reader, not only the
// gzip checksum); even, the rest is the package as it is. The gzip layer
// inflated ahead on a thread of its own must also hand out what reading it
// on the caller's thread gives, and fail with the same words where that
// fails.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/support/confinement.h"
#include "fuzz/support/lexical_path.h"
#include "fuzz/support/quiet_process.h"
#include "fuzz/support/scratch_dir.h"
#include "internal/archive/gzip_stream.h"
#include "internal/archive/inflate_ahead.h"
#include "internal/archive/targz_reader.h"
#include "launcher/agent/package_unpack.h"
#include "tests/test_unpack_package.h"

using namespace pellora;

namespace {

fuzz::ScratchDir* scratch;
fuzz::ConfinementChain* chain;

std::string Gzip(std::string_view raw) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) fuzz::Violation("deflateInit2");
  std::string out(deflateBound(&z, raw.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) fuzz::Violation("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Every path the archive names for a file or a directory, with its parents.
std::set<std::string> NamedPaths(const std::string& package) {
  std::set<std::string> named;
  auto reader = pellora::archive::TarGzReader::Open(package.data(), package.size());
  if (!reader) return named;
  for (;;) {
    auto next = reader->Next();
    if (!next || !*next) break;
    if ((*next)->kind == pellora::archive::TarEntryKind::Other) continue;
    if (auto rel = fuzz::CleanRelative((*next)->name)) fuzz::AddWithParents(*rel, named);
  }
  return named;
}

// Past this much inflated data a package is only a bomb: compared no further.
constexpr size_t kCompareLimit = size_t{2} << 20;

struct Inflated {
  std::string data;
  std::string error;  // "" at the stream's normal end
  bool cut = false;   // stopped at kCompareLimit
};

using pellora::archive::InflateEngine;

Inflated InflateHere(const std::string& package, InflateEngine engine) {
  pellora::archive::GzipStream stream(package.data(), package.size(), engine);
  Inflated out;
  std::string piece(65536, '\0');
  while (out.data.size() < kCompareLimit) {
    auto n = stream.Read(piece.data(), piece.size());
    if (!n) {
      out.error = n.error().text();
      return out;
    }
    if (*n == 0) return out;
    out.data.append(piece.data(), *n);
  }
  out.cut = true;
  return out;
}

using pellora::archive::InflateOn;

Inflated InflateInBlocks(const std::string& package, InflateEngine engine, InflateOn on) {
  pellora::archive::InflateAhead stream(package.data(), package.size(), engine, on);
  Inflated out;
  while (out.data.size() < kCompareLimit) {
    auto block = stream.Next();
    if (!block) {
      out.error = block.error().text();
      return out;
    }
    if (block->empty()) return out;
    out.data.append(block->data(), block->size());
  }
  out.cut = true;
  return out;
}

void CheckInflatedAlike(const std::string& package) {
  for (InflateEngine engine : {InflateEngine::Fastest, InflateEngine::Zlib}) {
    const Inflated here = InflateHere(package, engine);
    const Inflated ahead = InflateInBlocks(package, engine, InflateOn::OwnThread);
    // The same pieces asked for in the same turns, wherever they are
    // inflated. (ISA-L's output before damaged deflate data also depends on
    // what the output room held before: only its length is compared then.)
    const Inflated inReader = InflateInBlocks(package, engine, InflateOn::ReadersThread);
    const bool sameData = (ahead.error.empty() || engine == InflateEngine::Zlib)
                              ? inReader.data == ahead.data
                              : inReader.data.size() == ahead.data.size();
    if (!sameData || inReader.error != ahead.error || inReader.cut != ahead.cut)
      fuzz::Violation("inflated on the reader's thread the stream differs from the one inflated on its own");
    if (here.cut || ahead.cut) continue;
    if (here.error != ahead.error)
      fuzz::Violation("inflated ahead the stream ends with \"" + ahead.error + "\", here with \"" + here.error + "\"");
    if (here.error.empty() && ahead.data != here.data)
      fuzz::Violation("the stream inflated ahead differs from the one inflated here");
    // Before a fault a block whose member fails its check is kept back, so
    // less may come out, never other bytes. (ISA-L's output ahead of damaged
    // deflate data depends on the pieces it is asked for: zlib's only.)
    if (!here.error.empty() && engine == InflateEngine::Zlib && !std::string_view(here.data).starts_with(ahead.data))
      fuzz::Violation("the stream inflated ahead differs before its fault from the one inflated here");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietProcess("targz_unpack");
  static fuzz::ScratchDir dir("targz");  // removed when the target ends
  scratch = &dir;
  chain = new fuzz::ConfinementChain(*scratch, 16);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string package = (data[0] & 1) ? Gzip(rest) : std::string(rest);

  CheckInflatedAlike(package);

  std::ostringstream console;
  agent_test::UnpackPackage(package.data(), package.size(), chain->target(), console);
  chain->Check();

  std::set<std::string> named = NamedPaths(package);
  for (const std::string& rel : fuzz::ListTree(chain->target())) {
    if (!named.count(rel)) fuzz::Violation("a file the archive does not name was left: " + rel);
  }
  chain->Reset();
  return 0;
}
