// How WebKit draws, chosen once before it starts. Where the machine has no
// GPU render node, WebKit's default path hands every frame to the software
// GL driver, whose threads then composite the whole window again and again
// while a scrollable app sits idle beside the conversation; the
// shared-memory renderer draws the same pages at a small part of that cost.
#pragma once

#include <string>

namespace doskel::app {

// True when drawing would fall to software GL: `dri_dir` lists no render
// node (renderD*), or `software_gl` (LIBGL_ALWAYS_SOFTWARE's value, null
// when unset) asks for it.
bool draws_with_software_gl(const std::string& dri_dir, const char* software_gl);

// Turns on the shared-memory renderer where drawing would fall to software
// GL; a choice already made in the environment stays. Call before any
// thread starts and before WebKit is used.
void choose_web_renderer();

}  // namespace doskel::app
