// The gzip layer of the agent package: members back to back, what ends the
// stream, and how damage shows, read through blocks of any size.
#include <limits.h>
#include <stdlib.h>
#if __has_include(<isa-l.h>)
#include <isa-l.h>
#endif
#include <zlib.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "internal/archive/gzip_stream.h"

namespace {

using pellora::archive::GzipStream;
using pellora::archive::InflateEngine;

constexpr InflateEngine kEngines[] = {InflateEngine::Fastest, InflateEngine::Zlib};

// One gzip member made by zlib, optionally with a name and comment in its header.
std::string Gzip(const std::string& data, bool namedHeader = false) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  gz_header header{};
  char name[] = "agent.tar", comment[] = "made by the test";
  if (namedHeader) {
    header.name = reinterpret_cast<Bytef*>(name);
    header.comment = reinterpret_cast<Bytef*>(comment);
    header.hcrc = 1;
    deflateSetHeader(&z, &header);
  }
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

TEST(GzipStream, WholeStreamsComeOutTheSameThroughBlocksOfAnySize) {
  const std::string a = Content(3 << 20), b = Content(70000);
  struct Case {
    const char* what;
    std::string gz;
    std::string want;
  };
  const Case cases[] = {
      {"one member", Gzip(a), a},
      {"a header with name, comment and header CRC", Gzip(b, true), b},
      {"two members back to back", Gzip(a) + Gzip(b), a + b},
      {"an empty member", Gzip(""), ""},
      {"bytes after the member that start no other one", Gzip(b) + std::string(100, '\0'), b},
  };
  for (InflateEngine engine : kEngines)
  for (const Case& c : cases) {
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
  const std::string gz = Gzip(text);
  std::string badCrc = gz;
  badCrc[badCrc.size() - 8] ^= 0x01;
  std::string badLength = gz;
  badLength[badLength.size() - 1] ^= 0x01;
  // A deflate block of the reserved type 3 right after the fixed header.
  std::string badBlock = gz.substr(0, 10) + std::string("\x07\x00\x00\x00", 4) + std::string(8, '\0');
  std::string badMethod = gz;
  badMethod[2] = 7;

  struct Case {
    const char* what;
    std::string gz;
    std::string error;
    size_t atLeast;  // bytes that must come out first
  };
  const Case cases[] = {
      {"cut inside the data", gz.substr(0, gz.size() / 2), "unexpected EOF", 1},
      {"cut inside the trailer", gz.substr(0, gz.size() - 3), "unexpected EOF", text.size()},
      {"a changed CRC", badCrc, "gzip: invalid checksum", text.size()},
      {"a changed length", badLength, "gzip: invalid checksum", text.size()},
      {"a reserved block type", badBlock, "flate: corrupt input", 0},
      {"another compression method", badMethod, "gzip: invalid header", 0},
      {"a second member cut short", gz + gz.substr(0, 20), "unexpected EOF", text.size()},
  };
  for (InflateEngine engine : kEngines)
  for (const Case& c : cases) {
    for (size_t block : {size_t{4096}, size_t{1 << 20}}) {
      SCOPED_TRACE(std::string(c.what) + ", block " + std::to_string(block) + ", " +
                   GzipStream("", 0, engine).engine());
      Outcome o = ReadAll(c.gz, block, engine);
      EXPECT_EQ(o.error, c.error);
      EXPECT_GE(o.data.size(), c.atLeast);
      EXPECT_TRUE(text.starts_with(o.data.substr(0, std::min(o.data.size(), text.size()))));
    }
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
