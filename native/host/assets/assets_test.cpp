/*
 * Checks the asset lookup against a small table packed from a test directory at build time. It
 * covers which request paths name and serve which entries, and that every file round-trips byte
 * for byte with its MIME type. It also covers that unpack refuses streams whose declared size or
 * pieces are altered, and how mimeTypeFor maps extensions.
 */
#include "assets/assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "assets/mime.h"

namespace varnok::host {

AssetTable testAssets();  // assets/testdata, packed at build time

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AssetLookup, ResolvesRequestPathsAndRefusesTraversal) {
  using namespace std::string_literals;
  // A request can name a table path yet not be served, so the two outcomes are checked separately:
  // "//index.html" and "/ASSETS/index-abc123.js" pass assetPathOf but miss the case-sensitive,
  // exact-match table.
  struct Case {
    std::string request;
    std::optional<std::string> named;  // the table path the request names, if any
    bool served;
  };
  // Query and fragment are cut before decoding, so "/index.html%3Fx" keeps '?' in the name and
  // misses, while "?/index.html" leaves an empty, non-absolute path; the NUL case uses an s
  // literal so the string keeps its embedded zero.
  const std::vector<Case> cases = {
      {"/", "/index.html", true},
      {"/index.html", "/index.html", true},
      {"/?lang=pl", "/index.html", true},
      {"/#top", "/index.html", true},
      {"/assets/index-abc123.js?v=2#x", "/assets/index-abc123.js", true},
      {"/assets/index%2Dabc123.css", "/assets/index-abc123.css", true},
      {"/deep/er/LICENSE", "/deep/er/LICENSE", true},
      {"/missing.js", "/missing.js", false},
      {"/assets/", "/assets/", false},
      {"/ASSETS/index-abc123.js", "/ASSETS/index-abc123.js", false},
      {"//index.html", "//index.html", false},
      {"/index.html%3Fx", "/index.html?x", false},
      {"", std::nullopt, false},
      {"index.html", std::nullopt, false},
      {"?/index.html", std::nullopt, false},
      {"/../index.html", std::nullopt, false},
      {"/assets/../index.html", std::nullopt, false},
      {"/assets/..", std::nullopt, false},
      {"/%2e%2e/index.html", std::nullopt, false},
      {"/assets/%2E%2E%2Findex.html", std::nullopt, false},
      {"/assets%5C..%5Cindex.html", std::nullopt, false},
      {"/assets%5Cindex-abc123.js", std::nullopt, false},
      {"/assets\\index-abc123.js", std::nullopt, false},
      {"\\index.html", std::nullopt, false},
      {"/index.html\0"s, std::nullopt, false},
      {"/index.html%00", std::nullopt, false},
      {"/index.html%", std::nullopt, false},
      {"/index.html%2", std::nullopt, false},
      {"/%zzindex.html", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "request \"" << c.request << '"');
    EXPECT_EQ(assetPathOf(c.request), c.named);
    const auto asset = findAsset(testAssets(), c.request);
    // ASSERT ends the test on a mismatch before asset is dereferenced below.
    ASSERT_EQ(asset.has_value(), c.served);
    if (asset) {
      EXPECT_EQ(asset->path, *c.named);
    }
  }
}

// Every file of the directory comes back byte for byte, under its own path and its MIME type, from
// a table the packer sorted and split into many pieces.
TEST(AssetLookup, ServesEveryPackedFileUnchanged) {
  const fs::path root = VARNOK_TEST_ASSET_DIR;
  std::size_t files = 0;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    ++files;
    // Built as the packer builds it, a leading slash plus the generic relative path, so both sides
    // agree on separators.
    std::string path = "/";
    path += item.path().lexically_relative(root).generic_string();
    SCOPED_TRACE(path);
    const auto asset = findAsset(testAssets(), path);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->mime, mimeTypeFor(path));
    EXPECT_EQ(asset->body, readFile(item.path()));
  }
  // Equal counts show the table holds no entry without a file on disk; the sort check guards the
  // order findPacked binary-searches.
  EXPECT_EQ(testAssets().size(), files);
  EXPECT_TRUE(std::ranges::is_sorted(testAssets(), {}, &PackedAsset::path));
  EXPECT_EQ(findAsset(testAssets(), "/assets/core-abc123.wasm")->mime, "application/wasm");
  EXPECT_EQ(findAsset(testAssets(), "/")->mime, "text/html; charset=utf-8");
}

TEST(AssetLookup, RefusesStreamsThatDoNotDecodeToTheirSize) {
  const PackedAsset* real = findPacked(testAssets(), "/index.html");
  ASSERT_NE(real, nullptr);
  // More than two pieces keep the cut-short case non-empty and make each decode cross piece
  // boundaries.
  ASSERT_GT(real->brotli.size(), 2u);
  const std::vector<std::string_view> withTrailer = [&] {
    std::vector<std::string_view> v(real->brotli.begin(), real->brotli.end());
    v.push_back("x");
    return v;
  }();
  struct Case {
    const char* name;
    PackedAsset asset;
  };
  // Each case breaks one end of the decode: size + 1 leaves one output byte unfilled, size - 1
  // runs out of room, dropping the last piece stops the stream early, and the extra "x" piece is
  // input after the end.
  const Case cases[] = {
      {"declared size too large", {real->path, real->mime, real->size + 1, real->brotli}},
      {"declared size too small", {real->path, real->mime, real->size - 1, real->brotli}},
      {"stream cut short", {real->path, real->mime, real->size, real->brotli.first(real->brotli.size() - 1)}},
      {"bytes after the stream", {real->path, real->mime, real->size, withTrailer}},
  };
  // The unaltered entry must decode first, so the throws below come from the alterations alone.
  EXPECT_EQ(unpack(*real).size(), real->size);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(unpack(c.asset), std::runtime_error);
  }
}

TEST(MimeType, ByExtension) {
  // Only the last segment's last extension counts, in any case: "/assets.js/readme" has none,
  // "/archive.tar.gz" is read as gz, ".webmanifest" is a hidden name, and woff falls back.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-abc.js", "text/javascript; charset=utf-8"},
      {"/assets/x.mjs", "text/javascript; charset=utf-8"},
      {"/assets/index-abc.css", "text/css; charset=utf-8"},
      {"/assets/core-abc.wasm", "application/wasm"},
      {"/data.json", "application/json"},
      {"/app.webmanifest", "application/manifest+json"},
      {"/var-nok-emblem-180.png", "image/png"},
      {"/icon.svg", "image/svg+xml"},
      {"/fonts/barlow-latin-400-normal.woff2", "font/woff2"},
      {"/dsp-licenses.txt", "text/plain; charset=utf-8"},
      {"/demo.wav", "audio/wav"},
      {"/favicon.ico", "image/x-icon"},
      {"/INDEX.HTML", "text/html; charset=utf-8"},
      {"/fonts/x.woff", "application/octet-stream"},
      {"/deep/er/LICENSE", "application/octet-stream"},
      {"/.webmanifest", "application/octet-stream"},
      {"/assets.js/readme", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(mimeTypeFor(path), mime) << path;
}

}  // namespace
}  // namespace varnok::host
