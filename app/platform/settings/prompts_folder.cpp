/*
 * Passes the "prompts" path beside the settings file to open_system_prompts and returns the folder
 * it answers.
 */
#include "app/platform/settings/prompts_folder.hpp"

#include "app/platform/settings/data_dir.hpp"
#include "core/prompts/prompt_folder.hpp"

namespace doskel::app {

std::filesystem::path system_prompts_folder() {
  return core::prompts::open_system_prompts(config_file_path().replace_filename("prompts"));
}

}  // namespace doskel::app
