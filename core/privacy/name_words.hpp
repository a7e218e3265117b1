// Column and table names cut into lower-case words without accents, the form
// the column rules compare with their word lists. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace doskel::core::privacy {

// "customerName" gives customer, name; "Número_Contribuinte" gives numero,
// contribuinte; "URLPath" stays one word.
std::vector<std::string> name_words(std::string_view name);

}  // namespace doskel::core::privacy
