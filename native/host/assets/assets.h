#pragma once
// Request paths to the page's files. Lookup reads the compiled table only, never the file system.
#include <optional>
#include <string>
#include <string_view>

#include "assets/asset_table.h"

namespace varnok::host {

struct ServedAsset {
  std::string_view path;  // the table path the request resolved to
  std::string_view mime;
  std::string body;  // the file's bytes
};

// The table path a request names: query and fragment dropped, percent escapes decoded once, "/"
// read as "/index.html". Empty when the request cannot name an asset: not absolute, a malformed
// escape, or (after decoding) "..", a backslash or a NUL anywhere.
std::optional<std::string> assetPathOf(std::string_view requestPath);

// The entry at exactly `path` (a table path, not a request), or null.
const PackedAsset* findPacked(AssetTable table, std::string_view path);

// The decompressed bytes; throws std::runtime_error if the stored stream does not decode to exactly
// `asset.size` bytes, which only a broken build can cause.
std::string unpack(const PackedAsset& asset);

// Decompresses on every call rather than caching: decoding runs at hundreds of MB/s, so a page load
// costs milliseconds, and the process keeps one copy of the page instead of two and needs no lock.
std::optional<ServedAsset> findAsset(AssetTable table, std::string_view requestPath);

// The same over webAssets(); defined in varnok_web_assets.
std::optional<ServedAsset> findAsset(std::string_view requestPath);

}  // namespace varnok::host
