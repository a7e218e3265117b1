// The page that stands for a web address on a task's screen: it asks the
// in-app browser view to open the address as soon as it loads and offers a
// button to ask again.
#pragma once

#include <string>
#include <string_view>

namespace doskel::core {

std::string web_page_card_html(std::string_view label, std::string_view address);

}  // namespace doskel::core
