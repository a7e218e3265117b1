// `tool_lists`: the names the front end shows or lets through, answered from
// the tables that hold them: {"model_tools": the built-in tools a model may
// be offered, in offering order; "page_operations": the operations a page
// in the main window may call by name}.
#pragma once

namespace doskel::app {

class Dispatcher;

void register_tool_list_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
