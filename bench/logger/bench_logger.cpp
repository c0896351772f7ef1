// Lines per second of the process logger against spdlog's rotating file sink,
// one run, same line length, same rotation (10 MiB, 3 files kept), every
// entry handed to the kernel before the call returns (spdlog flushes on
// every entry). Prints both figures and the ratio for one and four threads,
// the rate over half a file (no rotation) beside it, and the time of the
// calls that rotate the file.
//
//   bench_logger [lines per round] [rounds]
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/result_line.h"
#include "internal/logger/entry_format.h"
#include "internal/logger/logger.h"

namespace {

constexpr std::size_t kMaxBytes = 10 * 1048576;
constexpr std::size_t kKeep = 3;
// The same fields as the process logger's entry line.
constexpr const char* kSpdlogPattern = "%P %Y-%m-%d %H:%M:%S.%e %z\t%l\tlogger/%s:%#\t%v";

using Clock = std::chrono::steady_clock;

// Runs `lines` calls of `logOne` spread over `threads` threads; lines per second.
double Rate(int threads, long lines, const std::function<void(long)>& logOne) {
  std::vector<std::thread> workers;
  const long each = lines / threads;
  auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (long i = 0; i < each; ++i) logOne(i);
    });
  }
  for (auto& w : workers) w.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(each * threads) / seconds;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Times every call of one thread over `lines` calls into the log file at
// `path`, which both loggers rotate at the call whose entry would take the
// file past the limit; the median of those calls, in µs.
double RotationCallMicros(const std::string& path, long lines, std::size_t lineLength,
                          const std::function<void(long)>& logOne) {
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) size = 0;
  std::vector<double> rotating;
  for (long i = 0; i < lines; ++i) {
    const bool rotates = size + lineLength > kMaxBytes;
    size = rotates ? lineLength : size + lineLength;
    auto start = Clock::now();
    logOne(i);
    if (rotates) rotating.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return rotating.empty() ? 0 : Median(rotating);
}

std::size_t SpdlogLineLength(const spdlog::source_loc& where, const std::string& message) {
  spdlog::pattern_formatter formatter(kSpdlogPattern);
  spdlog::details::log_msg msg(where, "bench", spdlog::level::info, message);
  spdlog::memory_buf_t out;
  formatter.format(msg, out);
  return out.size();
}

}  // namespace

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::atol(argv[1]) : 1000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (lines < 4 || rounds < 1) {
    std::fprintf(stderr, "usage: bench_logger [lines per round >= 4] [rounds >= 1]\n");
    return 2;
  }
  char dirTemplate[] = "/tmp/pellora-bench-logger-XXXXXX";
  if (!::mkdtemp(dirTemplate)) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string dir = dirTemplate;

  const std::string message = "user session started; agent version check done, nothing to update here";
  const std::source_location ours = std::source_location::current();
  if (pellora::Status made = pellora::logger::SetLogDir(dir + "/pellora", "bench.log", "bench"); !made) {
    std::fprintf(stderr, "%s\n", made.text().c_str());
    return 1;
  }
  auto oursOne = [&](long) { pellora::logger::Info(message, ours); };

  auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(dir + "/spdlog/bench.log", kMaxBytes, kKeep);
  auto peer = std::make_shared<spdlog::logger>("bench", sink);
  peer->set_pattern(kSpdlogPattern);
  peer->set_level(spdlog::level::info);
  peer->flush_on(spdlog::level::info);
  const spdlog::source_loc peerWhere{ours.file_name(), static_cast<int>(ours.line()), ours.function_name()};

  // Pad spdlog's message so that both write lines of the same length.
  std::string line;
  pellora::logger::FormatEntry(line, static_cast<int>(::getpid()), "INFO", &ours, message);
  std::string peerMessage = message;
  std::size_t peerLength = SpdlogLineLength(peerWhere, peerMessage);
  if (peerLength < line.size()) peerMessage.append(line.size() - peerLength, '.');
  peerLength = SpdlogLineLength(peerWhere, peerMessage);
  auto peerOne = [&](long) { peer->log(peerWhere, spdlog::level::info, peerMessage); };

  std::printf("%ld INFO lines per round, median of %d rounds; lines of %zu bytes (spdlog %zu); "
              "files of 10 MiB, 3 rotated kept; every line written through\n\n",
              lines, rounds, line.size(), peerLength);
  std::printf("%-8s %18s %18s %8s\n", "threads", "pellora lines/s", "spdlog lines/s", "ratio");
  struct Row {
    std::string name;
    double ours, peer;
    std::string goal;
  };
  std::vector<Row> rows;
  double oneRatio = 0, fourRate = 0, fourPeer = 0;
  for (int threads : {1, 4}) {
    std::vector<double> a, b;
    for (int r = 0; r < rounds; ++r) {  // interleaved so that both see the same disk
      a.push_back(Rate(threads, lines, oursOne));
      b.push_back(Rate(threads, lines, peerOne));
    }
    double mine = Median(a), theirs = Median(b);
    std::printf("%-8d %18.0f %18.0f %7.2fx\n", threads, mine, theirs, mine / theirs);
    if (threads == 1) {
      oneRatio = mine / theirs;
      rows.push_back({"logger, 1 thread, lines/s", mine, theirs, "ratio >= 1.00"});
    }
    if (threads == 4) {
      fourRate = mine;
      fourPeer = theirs;
    }
  }
  std::printf("\ngoal one thread >= 1.00x spdlog: %s (%.2fx)\n", oneRatio >= 1.0 ? "met" : "NOT met", oneRatio);
  std::printf("goal four threads >= 500000 lines/s: %s (%.0f)\n", fourRate >= 500000 ? "met" : "NOT met", fourRate);
  for (const Row& row : rows) pellora::bench::PrintResult(row.name, row.ours, row.peer, "lines/s", 0, row.goal);
  pellora::bench::PrintResult("logger, 4 threads, lines/s", fourRate, fourPeer, "lines/s", 0,
                              "project >= 500000 lines/s");

  // Growth: half a file, where no entry rotates, against the same rounds
  // above; and the calls that rotate, over six files' worth of lines.
  const long perFile = static_cast<long>(kMaxBytes / line.size());
  std::vector<double> a, b;
  for (int r = 0; r < rounds; ++r) {
    a.push_back(Rate(1, perFile / 2, oursOne));
    b.push_back(Rate(1, perFile / 2, peerOne));
  }
  std::printf("\nhalf a file (%ld lines), one thread: pellora %.0f, spdlog %.0f lines/s\n", perFile / 2, Median(a),
              Median(b));
  pellora::bench::PrintResult("logger, 1 thread, half a file (no rotation)", Median(a), Median(b), "lines/s", 0, "-");
  const double oursRotation = RotationCallMicros(dir + "/pellora/bench.log", 6 * perFile, line.size(), oursOne);
  const double peerRotation = RotationCallMicros(dir + "/spdlog/bench.log", 6 * perFile, peerLength, peerOne);
  std::printf("the call that rotates: pellora %.1f µs, spdlog %.1f µs\n", oursRotation, peerRotation);
  pellora::bench::PrintResult("logger, the call that rotates", oursRotation, peerRotation, "us", 1, "-");

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
