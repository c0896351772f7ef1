// The zlib engine, on raw deflate data: the gzip frame is read by the
// caller, and the CRC-32 is left to it too, so the inflating thread spends
// its time on inflating alone.
#include <zlib.h>

#include <algorithm>

#include "internal/archive/inflater.h"
#include "internal/archive/inflater_engines.h"

namespace pellora::archive {
namespace {

// Raw data has no header or checksum to be wrong: any other fault is the data's.
const char* ErrorText(int rc) {
  if (rc == Z_MEM_ERROR) return "out of memory";
  return "flate: corrupt input";
}

class ZlibInflater final : public Inflater {
 public:
  ZlibInflater() { ready_ = inflateInit2(&z_, -15) == Z_OK; }
  ~ZlibInflater() override {
    if (ready_) inflateEnd(&z_);
  }

  void StartMember() override {
    if (ready_) inflateReset(&z_);
  }

  InflateStep Inflate(const uint8_t* in, size_t inLength, uint8_t* out, size_t outLength) override {
    InflateStep step;
    step.next = in;
    if (!ready_) {
      step.error = "out of memory";
      return step;
    }
    z_.next_in = const_cast<Bytef*>(in);
    z_.avail_in = static_cast<uInt>(inLength);
    z_.next_out = out;
    z_.avail_out = static_cast<uInt>(outLength);
    const int rc = inflate(&z_, Z_NO_FLUSH);
    step.next = in + (inLength - z_.avail_in);
    step.produced = outLength - z_.avail_out;
    if (rc == Z_STREAM_END) step.memberEnd = true;
    else if (rc != Z_OK && rc != Z_BUF_ERROR) step.error = ErrorText(rc);
    return step;
  }

  const char* name() const override { return "zlib"; }
  Crc32Function crc32() const override { return ZlibCrc32; }

 private:
  z_stream z_{};
  bool ready_ = false;
};

}  // namespace

// zlib's crc32 counts in 32 bits (crc32_z, which does not, carries a symbol
// version the shipped programs may not depend on): larger pieces go in slices.
uint32_t ZlibCrc32(uint32_t crc, const uint8_t* data, size_t size) {
  constexpr size_t kSlice = size_t{1} << 30;
  uLong c = crc;
  for (size_t at = 0; at < size; at += kSlice)
    c = ::crc32(c, data + at, static_cast<uInt>(std::min(kSlice, size - at)));
  return static_cast<uint32_t>(c);
}

std::unique_ptr<Inflater> MakeZlibInflater() { return std::make_unique<ZlibInflater>(); }

}  // namespace pellora::archive
