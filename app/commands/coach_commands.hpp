// The prompt coach's two commands: the questions for what stands in the
// message box (from the prompt clarifier when the person turned that on,
// else from the coach's own rules), and the request with the picked
// choices' sentences added.
#pragma once

namespace doskel::app {

class Dispatcher;

void register_coach_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
