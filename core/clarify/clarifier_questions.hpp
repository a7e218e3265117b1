// The question sets sent about one request: the one set that asks at once
// how to answer it, which kind of app it is and which tool sections it
// needs, and the fit check that asks whether saved apps already do it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace doskel::core {

// "needs_" and the section id with every "-" made "_".
std::string needs_question_id(std::string_view section_id);

// The set of clarifier_ask; the request is trimmed of surrounding white space.
nlohmann::json request_question_set(std::string_view model, std::string_view request,
                                    std::string_view language);

struct FitCandidate {
  std::string title;
  std::string built_for;  // the request the saved app was built for
};

// One "fits_<n>" statement per candidate, numbered from 0 in the given order.
nlohmann::json fit_question_set(std::string_view model, std::string_view request, std::string_view language,
                                const std::vector<FitCandidate>& candidates);

}  // namespace doskel::core
