#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "zns/zns_settings.h"

namespace ovex::protocol {

// The page that sends the web view on to a resolved name's target.
std::string generate_zdomain_redirect(std::string_view target);

// The target of a cip: itself when it starts with "http", else "https://" + cip;
// none unless that is an absolute http or https address.
std::optional<std::string> redirect_target(std::string_view cip);

// zdomain:// and httz://: the product portal for the portal hosts, a redirect
// for a name the service resolves, else the page of the route. Never fails.
boost::asio::awaitable<std::string> handle_zdomain_protocol(std::string host, std::string path,
                                                            zns::ZnsSettings settings);

}  // namespace ovex::protocol
