#include "launcher/texts/catalogue.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "internal/fd/unique_fd.h"

namespace pellora::texts {
namespace {

// The launcher's catalogues hold a few dozen short texts.
constexpr size_t kMaxCatalogueBytes = 1u << 20;
constexpr std::uint32_t kMagic = 0x950412de;

class Reader {
 public:
  Reader(std::string_view bytes, bool swapped) : bytes_(bytes), swapped_(swapped) {}
  bool Word(size_t at, std::uint32_t& out) const {
    if (at > bytes_.size() || bytes_.size() - at < 4) return false;
    std::uint32_t v;
    std::memcpy(&v, bytes_.data() + at, 4);
    out = swapped_ ? __builtin_bswap32(v) : v;
    return true;
  }
  // The string of table entry `i` (length, offset) at `table`.
  bool Text(std::uint32_t table, std::uint32_t i, std::string_view& out) const {
    std::uint32_t length, offset;
    size_t at = static_cast<size_t>(table) + static_cast<size_t>(i) * 8;
    if (!Word(at, length) || !Word(at + 4, offset)) return false;
    if (offset > bytes_.size() || bytes_.size() - offset < length) return false;
    out = bytes_.substr(offset, length);
    return true;
  }

 private:
  std::string_view bytes_;
  bool swapped_;
};

}  // namespace

Result<Catalogue> Catalogue::Parse(std::string_view bytes) {
  std::uint32_t magic = 0;
  if (bytes.size() < 28) return Error("not a catalogue: too short");
  std::memcpy(&magic, bytes.data(), 4);
  const bool swapped = magic == __builtin_bswap32(kMagic);
  if (magic != kMagic && !swapped) return Error("not a catalogue: no .mo magic number");
  Reader r(bytes, swapped);
  std::uint32_t revision = 0, count = 0, originals = 0, translations = 0;
  (void)r.Word(4, revision);
  (void)r.Word(8, count);
  (void)r.Word(12, originals);
  (void)r.Word(16, translations);
  if ((revision >> 16) > 1) return Error("not a catalogue: revision " + std::to_string(revision >> 16));
  Catalogue c;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string_view english, translated;
    if (!r.Text(originals, i, english) || !r.Text(translations, i, translated))
      return Error("not a catalogue: entry " + std::to_string(i) + " lies outside the file");
    // A text with plural forms lists its forms after NULs: the first serves.
    english = english.substr(0, english.find('\0'));
    translated = translated.substr(0, translated.find('\0'));
    // The empty text is the header; a text with a context is not ours.
    if (english.empty() || translated.empty() || english.find('\4') != std::string_view::npos) continue;
    c.texts_.emplace(std::string(english), std::string(translated));
  }
  return c;
}

Result<Catalogue> Catalogue::Read(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Error(path + ": " + std::strerror(errno));
  std::string bytes;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(path + ": " + std::strerror(errno));
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
    if (bytes.size() > kMaxCatalogueBytes) return Error(path + ": larger than 1 MiB");
  }
  auto c = Parse(bytes);
  if (!c) return Error::Wrap(path, c.error());
  return c;
}

const std::string* Catalogue::Find(std::string_view english) const {
  auto it = texts_.find(std::string(english));
  return it == texts_.end() ? nullptr : &it->second;
}

}  // namespace pellora::texts
