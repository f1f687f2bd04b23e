#include <iostream>

int main() {
  std::cout << "halvik-cli\n";
  return 0;
}
