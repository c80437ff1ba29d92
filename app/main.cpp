#include "app/entry.hpp"
#include "sys/memory.hpp"

int main(int argc, char** argv) {
  tavrin::sys::limitAllocatorArenas();
  return tavrin::runProgram(argc, argv);
}
