/*
 * Turns the engine choice into an Inflater, trying ISA-L before zlib.
 */
#include "internal/archive/inflater.h"

#include "internal/archive/inflater_engines.h"

namespace pellora::archive {

std::unique_ptr<Inflater> MakeInflater(InflateEngine engine) {
  if (engine == InflateEngine::Fastest) {
    // Null is no failure here: control falls through to zlib.
    if (auto isal = MakeIsalInflater()) return isal;
  }
  return MakeZlibInflater();
}

}  // namespace pellora::archive
