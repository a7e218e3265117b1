// The commands of the design-systems card and the design-system question:
// list, save, delete, copy, choose and share design systems, and take them
// from the account server's public gallery.
#pragma once

namespace doskel::app {

class Dispatcher;

void register_design_system_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
