// The editor served to a browser on loopback.
#include <cstdio>

int main() {
  std::puts("quorvane-testhost 0.1.0");
  return 0;
}
