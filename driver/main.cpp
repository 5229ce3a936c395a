/*
 * Converts the arguments to UTF-8 strings and passes runLogweld a null-terminated char* array
 * pointing into them, plus the program's own path.
 */
#include <string>
#include <vector>

#include "driver/run.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  // The arguments as UTF-8, on Windows too.
  std::vector<std::string> arguments = platform::programArguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) {
    pointers.push_back(&argument[0]);
  }
  // Ends the array with a null pointer, as argv does.
  pointers.push_back(nullptr);
  return runLogweld(static_cast<int>(arguments.size()), pointers.data(),
                    platform::ownProgramPath());
}
