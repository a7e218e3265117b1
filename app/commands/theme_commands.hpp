// The commands of the theme picker and the theme synchronisation: the
// person's custom themes (list, delete, share) and the server's public ones.
#pragma once

namespace doskel::app {

class Dispatcher;

void register_theme_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
