#pragma once
// Tests that need a real Secret Service run under tests/support/secret_service_run.sh (a
// private session bus with an unlocked GNOME keyring), which sets QV_SECRET_SERVICE=1; in
// a plain run they are skipped.
#include <gtest/gtest.h>

#include <cstdlib>

#define QV_REQUIRE_SECRET_SERVICE()                                                   \
  do {                                                                                \
    if (!std::getenv("QV_SECRET_SERVICE")) {                                          \
      GTEST_SKIP() << "needs the Secret Service of tests/support/secret_service_run.sh"; \
    }                                                                                 \
  } while (false)
