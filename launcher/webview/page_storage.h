#pragma once
// What the pages shown in the window may store (IndexedDB, the Cache API and
// the like): the join page needs little, and a page must not fill the disk.
#include <cstdint>

#include "launcher/webview/toolkit_symbols.h"

namespace pellora::webview {

// The engine's files for each origin, and for all of them together, stay
// within this.
inline constexpr std::uint64_t kPageStorageBytes = std::uint64_t{50} << 20;
// The engine counts what pages store, not its own files around it (database
// pages, journals): pages get this share of the bound.
inline constexpr double kPageShareOfStorage = 0.9;

// The engine takes its bounds as shares of the volume its data lives on:
// the share that the pages' part of kPageStorageBytes is of a volume of
// `capacity` bytes (all of a smaller one; none of an unknown one, so nothing
// is stored unbounded).
double PageStorageRatio(std::uint64_t capacity);

// The web context of the window's web view, made at the first call with the
// bounded storage; the engine's default context (storage unbounded, with a
// warning in the log) when this WebKitGTK cannot bound it. Null without the
// toolkit's context functions.
toolkit::WebKitWebContext* PageContext();

}  // namespace pellora::webview
