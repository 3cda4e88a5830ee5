#pragma once
#include <string_view>

namespace varnok::host {

// MIME type served for a file, chosen by its extension (any case); "application/octet-stream"
// when the extension is not one the page uses.
std::string_view mimeTypeFor(std::string_view path);

}  // namespace varnok::host
