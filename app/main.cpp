#include <string>
#include <vector>

#include "app/driver.h"
#include "platform/interrupt.h"

int main(int argc, char** argv) {
  qdx::InstallInterruptHandler();
  std::vector<std::string> args(argv + 1, argv + argc);
  return qdx::RunProgram(args);
}
