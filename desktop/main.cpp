#include <cstdio>

int main() {
  std::puts("kavrix 0.1.0");
  return 0;
}
