/*
 * Chooses a MIME type from the extension of a path's last segment: the text after its last dot is
 * lowercased and compared with each entry of a fixed table, falling back to
 * application/octet-stream.
 */
#include "assets/mime.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace varnok::host {
namespace {

struct MimeByExtension {
  std::string_view extension;
  std::string_view mime;
};

constexpr std::array<MimeByExtension, 13> mimeTable{{
    {"html", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"wasm", "application/wasm"},
    {"json", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"woff2", "font/woff2"},
    {"txt", "text/plain; charset=utf-8"},
    {"wav", "audio/wav"},
    {"ico", "image/x-icon"},
}};

}  // namespace

std::string_view mimeTypeFor(std::string_view path) {
  constexpr std::string_view fallback = "application/octet-stream";
  const auto name = path.substr(path.find_last_of('/') + 1);  // npos + 1 == 0: whole path
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return fallback;  // no extension, or ".hidden"
  // Lowercased into a copy so "/INDEX.HTML" matches the lowercase table; the lambda takes unsigned
  // char so tolower stays defined for bytes above 0x7f.
  std::string ext(name.substr(dot + 1));
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& entry : mimeTable) {
    if (entry.extension == ext) return entry.mime;
  }
  return fallback;
}

}  // namespace varnok::host
