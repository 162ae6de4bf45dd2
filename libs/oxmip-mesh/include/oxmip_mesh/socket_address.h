#pragma once

#include <string_view>

#include "core/result.h"
#include "oxmip/endpoint.h"

namespace ovex::oxmip_mesh {

// Reads "1.2.3.4:5" or "[::1]:5" (a numeric scope id is allowed after '%').
// Host names are never resolved: a peer address from the page or a bootstrap
// list must not make the program ask a resolver about it. Fails with
// "invalid socket address syntax".
Result<oxmip::Endpoint> parse_socket_address(std::string_view text);

}  // namespace ovex::oxmip_mesh
