#include "app/entry.hpp"
#include "sys/memory.hpp"
#include "sys/os.hpp"

int main(int argc, char** argv) {
  tavrin::sys::limitAllocatorArenas();
  return tavrin::runProgram(tavrin::sys::programArguments(argc, argv));
}
