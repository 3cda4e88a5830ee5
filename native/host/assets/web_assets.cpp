/*
 * Forwards a lookup by request path to the overload that searches the built-in web assets.
 */
#include "assets/assets.h"

namespace varnok::host {

std::optional<ServedAsset> findAsset(std::string_view requestPath) { return findAsset(webAssets(), requestPath); }

}  // namespace varnok::host
