#pragma once
// The page's files as compiled into the executable by varnok-pack: brotli streams, sorted by path.
#include <cstddef>
#include <span>
#include <string_view>

namespace varnok::host {

struct PackedAsset {
  std::string_view path;  // "/index.html", "/assets/index-abc123.js", ...
  std::string_view mime;
  std::size_t size = 0;  // bytes once decompressed
  // The brotli stream in consecutive pieces: compilers cap the length of one string literal.
  std::span<const std::string_view> brotli;
};

using AssetTable = std::span<const PackedAsset>;

// The page built into build/web, generated at build time (library varnok_web_assets).
AssetTable webAssets();

}  // namespace varnok::host
