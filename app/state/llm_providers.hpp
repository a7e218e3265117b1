// The model providers as the shared state reaches them: the provider table of
// the model-provider library behind the state's small interface.
#pragma once

#include <memory>

#include "state/model_login.hpp"

namespace doskel::app {

std::shared_ptr<ModelProviders> make_model_providers();

}  // namespace doskel::app
