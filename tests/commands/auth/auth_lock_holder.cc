// A second process that saves the sign-in record: it reads the time, takes the store's lock
// file (the store's own lock_auth_store), prints "locked <time>", holds the lock until its
// standard input ends, then writes the record with that time, prints "written" and exits,
// which releases the lock.
//
//   auth_lock_holder <path of auth_session.json>
#include <unistd.h>

#include <cstdio>

#include "commands/auth/auth_store.h"

int main(int argc, char** argv) {
  namespace auth = quorvane::commands::auth;
  if (argc != 2) {
    std::fprintf(stderr, "usage: auth_lock_holder RECORD\n");
    return 2;
  }
  const std::filesystem::path record = argv[1];
  const std::string time = auth::auth_store_time_now();
  auto lock = auth::lock_auth_store(record);
  if (!lock) {
    std::fprintf(stderr, "%s\n", lock.error().c_str());
    return 1;
  }
  std::printf("locked %s\n", time.c_str());
  std::fflush(stdout);
  char buf[64];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  auto written = auth::write_auth_store_record(record, {.version = 1, .refreshToken = std::nullopt, .updatedAt = time});
  if (!written) {
    std::fprintf(stderr, "%s\n", written.error().c_str());
    return 1;
  }
  std::printf("written\n");
  std::fflush(stdout);
  return 0;
}
