#pragma once
// varnok-serve's HTTP surface: the asset table under GET/HEAD and the command router under
// POST /ipc/<name>, every answer carrying the page's security headers.
#include <httplib.h>

#include "assets/asset_table.h"

namespace varnok::host {

void installRoutes(httplib::Server& server, AssetTable assets);

}  // namespace varnok::host
