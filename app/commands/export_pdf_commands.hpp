// "export_pdf": what a task's screen shows, made into a page for printing
// and handed to the print window, where the system's print dialog saves it
// as a PDF document or prints it. Runs on the worker pool.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace doskel::app {

class Dispatcher;

// `self_contained` makes a page self-contained from the texts the shell
// carries; unset, only web addresses and snapshots print. The page goes to
// the installed print window (app/agent/pdf/print_service.hpp).
void register_export_pdf_command(Dispatcher& dispatcher,
                                 std::function<std::string(std::string_view html)> self_contained);

}  // namespace doskel::app
