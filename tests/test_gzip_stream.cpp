// The gzip layer of the agent package: members back to back, what ends the
// stream, and how damage shows, read through blocks of any size on the
// caller's thread or inflated ahead on a thread of its own.
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#if __has_include(<isa-l.h>)
#include <isa-l.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/archive/growing_input.h"
#include "internal/archive/gzip_stream.h"
#include "internal/archive/inflate_ahead.h"


namespace {

using pellora::Error;
using pellora::archive::GrowingInput;
using pellora::archive::GzipStream;
using pellora::archive::InflateAhead;
using pellora::archive::InflateEngine;

constexpr InflateEngine kEngines[] = {InflateEngine::Fastest, InflateEngine::Zlib};

// What a member's header holds besides the fixed fields.
enum class Header {
  Plain,
  Named,  // a name, a comment and the header's own CRC
  Every,  // every optional field: text flag, extra field, name, comment, header CRC
};

// One gzip member made by zlib.
std::string Gzip(const std::string& data, Header fields = Header::Plain) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  gz_header header{};
  char name[] = "agent.tar", comment[] = "made by the test";
  unsigned char extra[] = {'P', 'l', 6, 0, 1, 2, 3, 4, 5, 6};  // one subfield of six bytes
  if (fields != Header::Plain) {
    header.name = reinterpret_cast<Bytef*>(name);
    header.comment = reinterpret_cast<Bytef*>(comment);
    header.hcrc = 1;
  }
  if (fields == Header::Every) {
    header.text = 1;
    header.extra = extra;
    header.extra_len = sizeof extra;
  }
  if (fields != Header::Plain) deflateSetHeader(&z, &header);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Text that deflates well mixed with random bytes, so matches reach back
// across any block boundary.
std::string Content(size_t n) {
  std::mt19937 gen(11);
  std::string s;
  while (s.size() < n) {
    if (gen() % 3 == 0) {
      for (int i = 0; i < 500; ++i) s += static_cast<char>(gen());
    } else {
      s += "session frame buffer pixel encode " + std::to_string(gen() % 50) + "\n";
    }
  }
  s.resize(n);
  return s;
}

struct Outcome {
  std::string data;
  std::string error;  // "" when the stream ended normally
};

Outcome ReadAll(const std::string& gz, size_t block, InflateEngine engine) {
  GzipStream stream(gz.data(), gz.size(), engine);
  Outcome o;
  std::string buf(block, '\0');
  for (int guard = 0; guard < 1000000; ++guard) {
    auto n = stream.Read(buf.data(), buf.size());
    if (!n) {
      o.error = n.error().text();
      // A failure stays.
      auto again = stream.Read(buf.data(), buf.size());
      EXPECT_FALSE(again);
      if (!again) {
        EXPECT_EQ(again.error().text(), o.error);
      }
      return o;
    }
    if (*n == 0) return o;
    o.data.append(buf.data(), *n);
  }
  ADD_FAILURE() << "the stream never ended";
  return o;
}

struct WholeCase {
  const char* what;
  std::string gz;
  std::string want;
};

std::vector<WholeCase> WholeStreams() {
  const std::string a = Content(3 << 20), b = Content(70000);
  return {
      {"one member", Gzip(a), a},
      {"a header with name, comment and header CRC", Gzip(b, Header::Named), b},
      {"a header with every optional field", Gzip(b, Header::Every), b},
      {"two members back to back", Gzip(a) + Gzip(b), a + b},
      {"three members of every header, the middle one empty",
       Gzip(b, Header::Every) + Gzip("", Header::Named) + Gzip(a, Header::Every), b + a},
      {"an empty member", Gzip(""), ""},
      {"bytes after the member that start no other one", Gzip(b) + std::string(100, '\0'), b},
  };
}

struct DamageCase {
  const char* what;
  std::string gz;
  std::string error;
  size_t atLeast;  // bytes that must come out of GzipStream first
};

// Damage to streams of `text`.
std::vector<DamageCase> DamagedStreams(const std::string& text) {
  const std::string gz = Gzip(text);
  std::string badCrc = gz;
  badCrc[badCrc.size() - 8] ^= 0x01;
  std::string badLength = gz;
  badLength[badLength.size() - 1] ^= 0x01;
  // A deflate block of the reserved type 3 right after the fixed header.
  std::string badBlock = gz.substr(0, 10) + std::string("\x07\x00\x00\x00", 4) + std::string(8, '\0');
  std::string badMethod = gz;
  badMethod[2] = 7;
  std::string reservedFlag = gz;
  reservedFlag[3] |= 0x20;
  const std::string named = Gzip(text, Header::Named);
  std::string emptyBadCrc = Gzip("");
  emptyBadCrc[emptyBadCrc.size() - 8] ^= 0x01;
  std::string badHeaderCrc = named;
  badHeaderCrc[10] ^= 0x01;  // the name's first byte, which the header CRC covers
  return {
      {"cut inside the data", gz.substr(0, gz.size() / 2), "unexpected EOF", 1},
      {"cut inside the trailer", gz.substr(0, gz.size() - 3), "unexpected EOF", text.size()},
      {"cut right before the trailer", gz.substr(0, gz.size() - 8), "unexpected EOF", text.size()},
      {"cut inside the header's name", named.substr(0, 14), "unexpected EOF", 0},
      {"a changed CRC", badCrc, "gzip: invalid checksum", text.size()},
      {"a changed length", badLength, "gzip: invalid checksum", text.size()},
      {"a second member's changed CRC", gz + badCrc, "gzip: invalid checksum", 2 * text.size()},
      {"a reserved block type", badBlock, "flate: corrupt input", 0},
      {"another compression method", badMethod, "gzip: invalid header", 0},
      {"a reserved header flag", reservedFlag, "gzip: invalid header", 0},
      {"a header that fails its own CRC", badHeaderCrc, "gzip: invalid header", 0},
      {"a second member cut short", gz + gz.substr(0, 20), "unexpected EOF", text.size()},
      // The first member ends in a read that gives no data and then meets the
      // second one's fault: the first fault is still the one told.
      {"an empty member's changed CRC, then a reserved flag", emptyBadCrc + reservedFlag, "gzip: invalid checksum",
       0},
  };
}

TEST(GzipStream, WholeStreamsComeOutTheSameThroughBlocksOfAnySize) {
  const std::vector<WholeCase> cases = WholeStreams();
  for (InflateEngine engine : kEngines)
  for (const WholeCase& c : cases) {
    for (size_t block : {size_t{1}, size_t{777}, size_t{256 * 1024}, size_t{8 << 20}}) {
      SCOPED_TRACE(std::string(c.what) + ", block " + std::to_string(block) + ", " +
                   GzipStream("", 0, engine).engine());
      if (block == 1 && c.want.size() > 100000) continue;  // byte by byte only where it stays quick
      Outcome o = ReadAll(c.gz, block, engine);
      EXPECT_EQ(o.error, "");
      EXPECT_TRUE(o.data == c.want) << o.data.size() << " bytes instead of " << c.want.size();
    }
  }
}

TEST(GzipStream, DamageIsReportedAfterTheDataBeforeIt) {
  const std::string text = Content(200000);
  const std::vector<DamageCase> cases = DamagedStreams(text);
  for (InflateEngine engine : kEngines)
  for (const DamageCase& c : cases) {
    for (size_t block : {size_t{4096}, size_t{1 << 20}}) {
      SCOPED_TRACE(std::string(c.what) + ", block " + std::to_string(block) + ", " +
                   GzipStream("", 0, engine).engine());
      Outcome o = ReadAll(c.gz, block, engine);
      EXPECT_EQ(o.error, c.error);
      EXPECT_GE(o.data.size(), c.atLeast);
      EXPECT_TRUE((text + text).starts_with(o.data));
    }
  }
}

using pellora::archive::InflateOn;

// Inflated on a thread of its own or on the reader's, checked on the reader's.
constexpr InflateOn kPlaces[] = {InflateOn::OwnThread, InflateOn::ReadersThread};
const char* PlaceName(InflateOn on) { return on == InflateOn::OwnThread ? "own thread" : "reader's thread"; }

Outcome ReadBlocks(InflateAhead& stream) {
  Outcome o;
  for (int guard = 0; guard < 1000000; ++guard) {
    auto block = stream.Next();
    if (!block) {
      o.error = block.error().text();
      auto again = stream.Next();
      EXPECT_FALSE(again);
      if (!again) {
        EXPECT_EQ(again.error().text(), o.error);
      }
      return o;
    }
    if (block->empty()) return o;
    o.data.append(block->data(), block->size());
  }
  ADD_FAILURE() << "the stream never ended";
  return o;
}

Outcome ReadAhead(const std::string& gz, InflateEngine engine, InflateOn on) {
  InflateAhead stream(gz.data(), gz.size(), engine, on);
  return ReadBlocks(stream);
}

TEST(InflateAhead, WholeStreamsComeOutTheSame) {
  for (InflateOn on : kPlaces)
  for (InflateEngine engine : kEngines)
  for (const WholeCase& c : WholeStreams()) {
    SCOPED_TRACE(std::string(c.what) + ", " + GzipStream("", 0, engine).engine() + ", " + PlaceName(on));
    Outcome o = ReadAhead(c.gz, engine, on);
    EXPECT_EQ(o.error, "");
    EXPECT_TRUE(o.data == c.want) << o.data.size() << " bytes instead of " << c.want.size();
  }
}

// The CRC-32 is checked on the reader's thread, apart from the inflating:
// a member that fails it keeps back the block it ends in.
TEST(InflateAhead, DamageIsReportedAndTheFailingBlockKeptBack) {
  const std::string text = Content(700000);  // several blocks
  for (InflateOn on : kPlaces)
  for (InflateEngine engine : kEngines)
  for (const DamageCase& c : DamagedStreams(text)) {
    SCOPED_TRACE(std::string(c.what) + ", " + GzipStream("", 0, engine).engine() + ", " + PlaceName(on));
    Outcome o = ReadAhead(c.gz, engine, on);
    EXPECT_EQ(o.error, c.error);
    EXPECT_TRUE((text + text).starts_with(o.data));
    if (c.error == "gzip: invalid checksum") {
      EXPECT_LT(o.data.size(), std::max<size_t>(c.atLeast, 1));
    }
  }
}

// Reads that go straight into the caller's buffer, of any size, mixed with
// blocks in any order: the same bytes in the same order, and the same faults.
Outcome ReadMixed(const std::string& gz, InflateEngine engine, InflateOn on, unsigned seed) {
  InflateAhead stream(gz.data(), gz.size(), engine, on);
  std::mt19937 gen(seed);
  const size_t sizes[] = {1, 511, 4096, 100000, 262144, 262145, 1 << 20, 3 << 20};
  Outcome o;
  std::string buf;
  for (int guard = 0; guard < 1000000; ++guard) {
    if (gen() % 3 == 0) {
      auto block = stream.Next();
      if (!block) return {o.data, block.error().text()};
      if (block->empty()) return o;
      o.data.append(block->data(), block->size());
      continue;
    }
    buf.assign(sizes[gen() % std::size(sizes)], '\0');
    auto n = stream.ReadInto(buf.data(), buf.size(), /*throughBlocks=*/gen() % 4 == 0);
    if (!n) return {o.data, n.error().text()};
    o.data.append(buf.data(), *n);
    if (*n < buf.size()) {
      // Short only at the end, which stays the end.
      auto after = stream.Next();
      EXPECT_TRUE(after && after->empty());
      return o;
    }
  }
  ADD_FAILURE() << "the stream never ended";
  return o;
}

TEST(InflateAhead, ReadsIntoTheCallersBufferGiveTheSameBytesAndFaults) {
  const std::string text = Content(700000);
  for (InflateOn on : kPlaces)
  for (InflateEngine engine : kEngines)
  for (unsigned seed : {1u, 2u, 3u}) {
    const std::string where = std::string(GzipStream("", 0, engine).engine()) + ", " + PlaceName(on);
    for (const WholeCase& c : WholeStreams()) {
      SCOPED_TRACE(std::string(c.what) + ", " + where);
      Outcome o = ReadMixed(c.gz, engine, on, seed);
      EXPECT_EQ(o.error, "");
      EXPECT_TRUE(o.data == c.want) << o.data.size() << " bytes instead of " << c.want.size();
    }
    for (const DamageCase& c : DamagedStreams(text)) {
      SCOPED_TRACE(std::string(c.what) + ", " + where);
      Outcome o = ReadMixed(c.gz, engine, on, seed);
      EXPECT_EQ(o.error, c.error);
      EXPECT_TRUE((text + text).starts_with(o.data));
    }
  }
}

// A reader that stops early, with the inflater blocks ahead and waiting for
// room, ends it.
TEST(InflateAhead, AReaderThatStopsEarlyEndsTheInflating) {
  const std::string gz = Gzip(Content(8 << 20));
  for (InflateEngine engine : kEngines) {
    for (int taken : {0, 1, 3}) {
      InflateAhead stream(gz.data(), gz.size(), engine, InflateOn::OwnThread);
      for (int i = 0; i < taken; ++i) ASSERT_TRUE(stream.Next());
    }
  }
}

// Bytes that arrive while they are inflated: fed into a buffer that never
// moves, in pieces of `piece` bytes, by a thread of its own; then the input
// ends with Finish, or with Fail(`failWith`) once `failAt` bytes are in.
class Arriving {
 public:
  Arriving(const std::string& gz, size_t piece, size_t failAt = SIZE_MAX, std::string failWith = "")
      : buffer_(gz.size() + 1, '\0'), input_(buffer_.data()) {
    feeder_ = std::thread([this, gz, piece, failAt, failWith] {
      for (size_t at = 0; at < gz.size();) {
        if (at >= failAt) return input_.Fail(Error(failWith));
        const size_t n = std::min({piece, gz.size() - at, failAt - at});
        std::memcpy(buffer_.data() + at, gz.data() + at, n);
        at += n;
        input_.Grow(at);
        std::this_thread::yield();
      }
      input_.Finish();
    });
  }
  ~Arriving() { feeder_.join(); }
  GrowingInput& input() { return input_; }

 private:
  std::string buffer_;
  GrowingInput input_;
  std::thread feeder_;
};

Outcome ReadArriving(Arriving& arriving, InflateEngine engine, InflateOn on) {
  InflateAhead stream(arriving.input(), engine, on);
  return ReadBlocks(stream);
}

// Wherever the bytes stop for a while (inside a header, the deflate data, a
// trailer, between members), the stream waits and goes on as if they had all
// been there; damage shows as it does then, after no data but the stream's.
TEST(ArrivingInput, StreamsAndTheirDamageComeOutAsWhenAllTheBytesWereThere) {
  const std::string text = Content(300000);
  struct Case {
    std::string what, gz, error;
    std::string data;  // what comes out: all of it, or for damage at most a start of it
  };
  std::vector<Case> cases;
  for (WholeCase& c : WholeStreams()) cases.push_back({c.what, c.gz, "", c.want});
  for (DamageCase& c : DamagedStreams(text)) cases.push_back({c.what, c.gz, c.error, text + text});
  for (InflateOn on : kPlaces)
  for (InflateEngine engine : kEngines)
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{777}, size_t{65536}}) {
      if (piece == 1 && c.gz.size() > 100000) continue;  // byte by byte only where it stays quick
      SCOPED_TRACE(c.what + ", pieces of " + std::to_string(piece) + ", " + GzipStream("", 0, engine).engine() +
                   ", " + PlaceName(on));
      Arriving arriving(c.gz, piece);
      Outcome o = ReadArriving(arriving, engine, on);
      EXPECT_EQ(o.error, c.error);
      if (c.error.empty()) {
        EXPECT_TRUE(o.data == c.data) << o.data.size() << " bytes instead of " << c.data.size();
      } else {
        EXPECT_TRUE(c.data.starts_with(o.data));
      }
    }
  }
}

// A header the bytes so far end inside is waited for, not taken for a
// stream cut short: the rest comes once the reading has reached the cut.
TEST(ArrivingInput, AHeaderCutByTheBytesSoFarIsWaitedFor) {
  const std::string text = Content(5000);
  const std::string first = Gzip(text, Header::Every);
  const std::string gz = first + Gzip(text, Header::Named);
  for (InflateOn on : kPlaces)
  for (InflateEngine engine : kEngines)
  // In the fixed fields, in the extra field, in the next member's name.
  for (size_t cut : {size_t{5}, size_t{20}, first.size() + 5, first.size() + 15}) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + ", " + GzipStream("", 0, engine).engine() + ", " + PlaceName(on));
    const std::string buffer = gz;  // every byte in place, only `cut` of them told
    GrowingInput input(buffer.data());
    input.Grow(cut);
    std::thread rest([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      input.Grow(buffer.size());
      input.Finish();
    });
    InflateAhead stream(input, engine, on);
    Outcome o = ReadBlocks(stream);
    rest.join();
    EXPECT_EQ(o.error, "");
    EXPECT_TRUE(o.data == text + text) << o.data.size() << " bytes";
  }
}

// Bytes that stop coming (a download that failed) end the stream with the
// input's own cause, wherever they stop, and nothing made up after them.
TEST(ArrivingInput, AnInputThatFailsEndsTheStreamWithItsCause) {
  const std::string text = Content(300000);
  const std::string gz = Gzip(text) + Gzip(text);
  for (InflateOn on : kPlaces)
  for (InflateEngine engine : kEngines)
  for (size_t failAt : {size_t{0}, size_t{5}, gz.size() / 4, gz.size() / 2, gz.size() - 3}) {
    SCOPED_TRACE("failing at " + std::to_string(failAt) + ", " + GzipStream("", 0, engine).engine() + ", " +
                 PlaceName(on));
    Arriving arriving(gz, 4096, failAt, "download broke off");
    Outcome o = ReadArriving(arriving, engine, on);
    EXPECT_EQ(o.error, "download broke off");
    EXPECT_TRUE((text + text).starts_with(o.data));
  }
}

// The inflating gets a thread of its own unless it is ISA-L and the process
// may use fewer than three CPUs.
TEST(InflateAhead, ISALOnFewCpusInflatesOnTheReadersThread) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const bool isal = std::string(GzipStream("", 0).engine()) == "isa-l";
  const std::string gz = Gzip(Content(100000));
  struct Case {
    int cpus;
    InflateEngine engine;
    bool ownThread;
  };
  const Case cases[] = {
      {1, InflateEngine::Fastest, !isal}, {2, InflateEngine::Fastest, !isal}, {3, InflateEngine::Fastest, true},
      {1, InflateEngine::Zlib, true},     {2, InflateEngine::Zlib, true},
  };
  for (const Case& c : cases) {
    if (CPU_COUNT(&all) < c.cpus) continue;
    SCOPED_TRACE(std::to_string(c.cpus) + " CPUs, " + GzipStream("", 0, c.engine).engine());
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < c.cpus; ++cpu)
      if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &some), ++taken;
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    InflateAhead stream(gz.data(), gz.size(), c.engine);
    const bool ownThread = stream.ownThread();
    std::string data;
    for (auto block = stream.Next(); block && !block->empty(); block = stream.Next())
      data.append(block->data(), block->size());
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(ownThread, c.ownThread);
    EXPECT_EQ(data, Content(100000));
  }
}

// ISA-L is used only in the release whose headers the build saw.
TEST(GzipStream, TheFastestEngineIsIsalWhereItsLibraryIsInstalled) {
  bool installed = false;
#if __has_include(<isa-l.h>)
  char real[PATH_MAX];
  installed = ::realpath("/usr/lib/x86_64-linux-gnu/libisal.so.2", real) != nullptr &&
              std::string(real).ends_with("/libisal.so." + std::to_string(ISAL_MAJOR_VERSION) + ".0." +
                                          std::to_string(ISAL_MINOR_VERSION));
#endif
  const std::string want = installed ? "isa-l" : "zlib";
  EXPECT_EQ(GzipStream("", 0).engine(), want);
  EXPECT_EQ(std::string(GzipStream("", 0, InflateEngine::Zlib).engine()), "zlib");
}

}  // namespace
