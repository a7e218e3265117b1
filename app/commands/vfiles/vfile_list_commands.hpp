// vfiles_list and vfiles_browse: the flat search of stored files and the
// explorer's pages, answered from the blocking pool.
#pragma once

namespace doskel::app {

class Dispatcher;

void register_vfile_list_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
