// The editor executable.
#include <cstdio>

int main() {
  std::puts("quorvane 0.1.0");
  return 0;
}
