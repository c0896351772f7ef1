#pragma once
// The engines behind MakeInflater.
#include <memory>

#include "internal/archive/inflater.h"

namespace pellora::archive {

std::unique_ptr<Inflater> MakeZlibInflater();
// nullptr when ISA-L's library cannot be loaded.
std::unique_ptr<Inflater> MakeIsalInflater();

}  // namespace pellora::archive
