// Where the person's system prompts live: the folder "prompts" beside the
// settings file, reached only after the one-time import of an older
// "system.md".
#pragma once

#include <filesystem>

namespace doskel::app {

std::filesystem::path system_prompts_folder();

}  // namespace doskel::app
