#include "app/entry.hpp"

int main(int argc, char** argv) { return tavrin::runProgram(argc, argv); }
