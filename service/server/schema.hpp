// The service's tables, as versioned migrations in the dialect both databases read
// (database.hpp). A migration is never changed once released: a new version is added instead.
#pragma once

#include "server/database.hpp"

#include <vector>

namespace parsolet::service {

const std::vector<Migration>& schema_migrations();

}  // namespace parsolet::service
