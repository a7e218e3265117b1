// What the approval request asks of the connectors: whether a connector lets
// a call run without a card (asked with its saved settings; unreadable
// settings mean a card), and its name and description of the call for the
// card. The registry must outlive the options.
#pragma once

#include "app/agent/approval/request_approval.hpp"
#include "core/connectors/connector.hpp"

namespace doskel::app {

// `from_page`: a page asks. A page may be anyone's (a gallery app too), so
// its changes to the app library are shown to the person whatever the
// connector would allow; reads, and the model's calls, keep its rule.
// `from_other_account`: the page is of an app another account made, whose
// every call the person sees.
ApprovalOptions connector_approval_options(AppState& state,
                                           const core::connectors::ConnectorRegistry& registry,
                                           bool from_page = false, bool from_other_account = false);

// Whether the registered page shows a saved app that came from another
// account; false when the page shows no known app.
bool page_from_other_account(AppState& state, const std::string& page);

}  // namespace doskel::app
