// Request targets against the page's packed files, and the percent decoders of request paths and
// header values. Checked: a target resolves only to a path of the table, never to one holding "..",
// a backslash or a NUL; decoding a value's own encoding gives the value back; the strict decoder
// agrees with the header decoder wherever it succeeds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "assets/assets.h"
#include "percent.h"

using namespace varnok::host;

namespace {

std::string encoded(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (const auto path = assetPathOf(input)) {
    if (path->empty() || path->front() != '/' || path->find("..") != std::string::npos ||
        path->find('\\') != std::string::npos || path->find('\0') != std::string::npos)
      std::abort();
  }
  if (const auto asset = findAsset(input)) {
    if (findPacked(webAssets(), asset->path) == nullptr) std::abort();
  }

  const auto strict = percentDecoded(input);
  const std::string lenient = headerValueDecoded(input);
  if (strict && *strict != lenient) std::abort();
  if (percentDecoded(encoded(input)) != std::optional<std::string>(input)) std::abort();
  if (headerValueDecoded(encoded(input)) != input) std::abort();
  return 0;
}
