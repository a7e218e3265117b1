// The commands of the /security card: `vault_status`, `vault_unlock`,
// `vault_set_password`, `vault_remove_password` and `vault_reset`. Each
// answers the vault's status ({"mode", "locked", "error"}) or an error text.
// A new key re-seals every secret connector setting in the one store
// transaction that writes the vault's meta values, so both change together
// or not at all. Passwords and keys are wiped once used and never logged.
#pragma once

namespace doskel::app {

class Dispatcher;

void register_vault_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
