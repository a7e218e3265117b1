// The texts an exported page carries inside itself, taken from the
// program's compiled-in resources.
#pragma once

#include "core/pages/export_page.hpp"

namespace doskel::app {

// Any thread; the texts live as long as the process.
const core::ExportPageParts& export_page_parts();

}  // namespace doskel::app
