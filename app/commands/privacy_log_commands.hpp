// The commands of the privacy log card: `privacy_log` (the newest entries
// with totals), `privacy_log_entry` (one entry's text in parts, real values
// on request), `privacy_log_search` and `privacy_log_clear`. Each holds the
// privacy store's lock for its whole work, so they run on the pool.
#pragma once

namespace doskel::app {

class Dispatcher;

void register_privacy_log_commands(Dispatcher& dispatcher);

// Under automation only: `automation_privacy_log_write` scrubs a text and
// writes it as one entry ({task, kind, source, model, text}) the way a model
// request does, answering the text as logged, so the card can be tried
// without a model.
void add_privacy_log_test_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
