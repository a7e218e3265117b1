// create_presentation: runs the model's PptxGenJS script in the presentation
// engine, a child program started without a shell, and keeps the deck as a
// stored file.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "app/agent/tools/exec/exec_support.hpp"
#include "app/agent/tools/sysop/sysop.hpp"
#include "base/error.hpp"

namespace doskel::store {
class Store;
}

namespace doskel::app {
class Runtime;
}

namespace doskel::app::tools {

inline constexpr std::size_t kMaxPresentationScriptBytes = 524'288;
inline constexpr int kPresentationSeconds = 30;
inline constexpr std::string_view kPresentationEngineName = "doskel-presentation-engine";
inline constexpr std::string_view kPresentationNote =
    "Open it with vfile_open or copy it out with vfile_export.";

struct PresentationEngine {
  // None: the engine beside the running program.
  std::filesystem::path program;
  // The whole run: loading the library, the script and its jobs.
  std::chrono::milliseconds deadline = std::chrono::seconds(kPresentationSeconds);
};

// The PPTX bytes the script makes, or the error text. At most two engines run
// at once; further calls wait for one of them to end.
Result<std::string> exec_create_presentation(const std::string& script,
                                             const PresentationEngine& engine = {});

// The tool: runs the script on the blocking pool and stores the deck through
// vfile_save, whose answer gains the note how to open it.
Result<ojson> exec_presentation_tool(store::Store& store, Runtime* runtime,
                                     const sysop::CreatePresentation& op,
                                     const PresentationEngine& engine = {});

}  // namespace doskel::app::tools
