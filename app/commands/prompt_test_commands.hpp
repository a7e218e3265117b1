// test_prompts: checks a prompt test and starts its run in the task's turn
// slot, answering null at once; the report arrives as the task's events.
#pragma once

#include "app/agent/prompt_test/prompt_test_run.hpp"

namespace doskel::app {

class Dispatcher;

void register_prompt_test_commands(Dispatcher& dispatcher, PromptTestServices services = {});

}  // namespace doskel::app
