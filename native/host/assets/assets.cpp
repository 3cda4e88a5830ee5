/*
 * Turns a request path into a packed page file: findAsset cleans the path with assetPathOf,
 * binary-searches the table with findPacked, and has unpack inflate the entry's brotli pieces into
 * a buffer of its declared size. Nothing is cached, and each unpack owns its decoder.
 */
#include "assets/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "percent.h"

namespace varnok::host {
namespace {

using Decoder = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;

[[noreturn]] void corrupt(const PackedAsset& asset) {
  throw std::runtime_error("asset " + std::string(asset.path) + " does not decode");
}

}  // namespace

std::optional<std::string> assetPathOf(std::string_view requestPath) {
  // The query or fragment is cut before decoding, so an escaped "%3F" survives as a literal '?'
  // inside the name instead of starting a query.
  requestPath = requestPath.substr(0, requestPath.find_first_of("?#"));
  auto path = percentDecoded(requestPath);
  if (!path || !path->starts_with('/')) return std::nullopt;
  // Checked after decoding so that "%2e%2e" and "%5c" are refused like their plain forms.
  if (path->find("..") != std::string::npos || path->find_first_of(std::string_view("\\\0", 2)) != std::string::npos) {
    return std::nullopt;
  }
  if (*path == "/") *path = "/index.html";
  return path;
}

const PackedAsset* findPacked(AssetTable table, std::string_view path) {
  // lower_bound needs the table ordered by path, which the packer sorts; the equality check then
  // rejects the neighbour it lands on when the path is absent.
  const auto it = std::ranges::lower_bound(table, path, {}, &PackedAsset::path);
  return it != table.end() && it->path == path ? &*it : nullptr;
}

std::string unpack(const PackedAsset& asset) {
  Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) throw std::bad_alloc();
  // Output is preallocated at the declared size, so a stream longer than that stops with
  // NEEDS_MORE_OUTPUT rather than growing the string.
  std::string out(asset.size, '\0');
  auto* nextOut = reinterpret_cast<std::uint8_t*>(out.data());
  std::size_t availOut = out.size();
  auto result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  for (const std::string_view piece : asset.brotli) {
    auto* nextIn = reinterpret_cast<const std::uint8_t*>(piece.data());
    std::size_t availIn = piece.size();
    result = BrotliDecoderDecompressStream(decoder.get(), &availIn, &nextIn, &availOut, &nextOut, nullptr);
    // Output beyond the declared size, or input left after the stream's end, means the table is not
    // what the packer wrote.
    if (result == BROTLI_DECODER_RESULT_ERROR || result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT ||
        (result == BROTLI_DECODER_RESULT_SUCCESS && availIn > 0)) {
      corrupt(asset);
    }
  }
  // After the last piece, a stream still wanting input, or one that stopped short, is refused too:
  // a declared size of 100 that decoded only 99 bytes leaves availOut at 1.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || availOut != 0) corrupt(asset);
  return out;
}

std::optional<ServedAsset> findAsset(AssetTable table, std::string_view requestPath) {
  const auto path = assetPathOf(requestPath);
  if (!path) return std::nullopt;
  const PackedAsset* asset = findPacked(table, *path);
  if (!asset) return std::nullopt;
  return ServedAsset{asset->path, asset->mime, unpack(*asset)};
}

}  // namespace varnok::host
