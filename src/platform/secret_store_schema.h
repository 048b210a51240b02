#pragma once
// The libsecret schema of the secret store's entries, for code that reaches the same entries
// through libsecret itself. Entries are matched by their two attributes alone ("service" and
// "username"), whatever schema name stored them.

#include <libsecret/secret.h>

namespace quorvane::platform {

const SecretSchema* secret_entry_schema();

}  // namespace quorvane::platform
