// What the web engine of the front end's views may reach by itself. Pages
// there load only what their page policy names, but the engine also opens
// connections no policy sees: `<link rel=preconnect>`, DNS prefetching, a
// link with a target of its own. Those would carry whatever a page spelled
// into a host name, so the views' network fails closed: every host but the
// outside origins of the page policy goes to a proxy of the program's own
// that refuses every connection, and the speculative connections are off.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <vector>

namespace doskel::app {

// Points `manager`'s whole network at the refusing proxy, `direct_hosts`
// excepted.
void route_to_refusing_proxy(WebKitWebsiteDataManager* manager, const std::vector<std::string>& direct_hosts);

// Points `manager`'s network at the refusing proxy, the page policy's
// outside hosts excepted.
void close_page_network(WebKitWebsiteDataManager* manager);

// Lets the host of `address` (a relay's address as the account server gave
// it) through `manager`'s proxy beside the page policy's outside hosts, for
// the rest of the run. One fixed name more carries nothing a page spells;
// pages still reach it only as their policy allows, which it does not.
void let_relay_through(WebKitWebsiteDataManager* manager, const std::string& address);

// Turns off the engine's own connections ahead of a page's loads.
void quiet_page_settings(WebKitSettings* settings);

// The host names the proxy lets through: those of the page policy's outside
// origins.
std::vector<std::string> page_network_direct_hosts();

// How many connections the refusing proxy has turned away in this run.
std::uint64_t refused_page_connections();

}  // namespace doskel::app
