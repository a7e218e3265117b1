// The account server's relay of shared page data is the one host the main
// window reaches by itself beyond the page policy's outside origins: its data
// host keeps the app spaces in step there. The web engine belongs to the
// shell, so the shell installs what opens the way; the sharing commands ask
// for it once the server has named its relay.
#pragma once

#include <functional>
#include <string>

namespace doskel::app {

using RelayOpener = std::function<void(const std::string& address)>;

// Installed by the shell once its web engine exists; an empty opener takes
// it away again.
void set_relay_opener(RelayOpener opener);

// Lets the main window's engine reach the host of `address` (the relay's
// address as the server gave it). Nothing happens while no shell is there.
void open_way_to_relay(const std::string& address);

}  // namespace doskel::app
