// Serving the embedded assets under the local content scheme.
#pragma once

#include <webkit2/webkit2.h>

#include "wsh/assets.hpp"

namespace wsh::detail {

// Registers the scheme on `context`; `assets` must outlive it (it lives for the process).
void register_local_scheme(WebKitWebContext* context, const AssetSet* assets);

// The asset path for a request path of the local host ("/index.html" stays, "%20" decoded),
// or nothing when the path cannot name an asset.
std::optional<std::string> asset_path_for(const char* request_path);

}  // namespace wsh::detail
