#pragma once

#include "keyserver/storage/StorageConnection.h"

namespace CanonicalAddresses {
// Addresses stored before version 4 take their canonical form (EmailAddress), the form every
// request is looked up by now. A row whose canonical form another row already holds where
// the two must differ (two verified accounts, two grants of one file, two invitations of one
// owner) keeps its text. Runs inside the caller's transaction, on either engine.
void apply(StorageConnection& c);
} // namespace CanonicalAddresses
