// The pages that stand for a web address: on a task's screen, one that asks
// the in-app browser view to open the address as soon as it loads and
// offers a button to ask again; exported, a plain link with no script.
#pragma once

#include <string>
#include <string_view>

namespace doskel::core {

// The label both pages show: the address's host without its leading
// "www." (each of them), or "Web page" when it has none.
std::string web_page_label(std::string_view address);

std::string web_page_card_html(std::string_view label, std::string_view address);
std::string web_link_page_html(std::string_view label, std::string_view address);

}  // namespace doskel::core
