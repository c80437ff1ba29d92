// Prints the EasyTier network a room code stands for, so that a test outside C++ (the browser
// tests) can start a friend's core in a room by its code:
//
//   room_network CODE      ->  {"code":"ABC234","name":"tavrin2-…","secret":"…"}
//
// The code is normalised first, as the program does with a typed one. Exit 1 with a message on
// stderr for a code that is not valid after normalising.

#include <iostream>

#include <nlohmann/json.hpp>

#include "config/room_code.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: room_network CODE\n";
    return 2;
  }
  auto code = tavrin::normalizeCode(argv[1]);
  if (!tavrin::validCode(code)) {
    std::cerr << "not a room code: " << argv[1] << "\n";
    return 1;
  }
  auto network = tavrin::roomToNetwork(code);
  if (!network) {
    std::cerr << network.error().message << "\n";
    return 1;
  }
  std::cout << nlohmann::json{{"code", code}, {"name", network->name}, {"secret", network->secret}}
                   .dump()
            << "\n";
  return 0;
}
