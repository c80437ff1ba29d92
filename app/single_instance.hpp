#pragma once
// A second start of the program hands over to the instance already serving the page.

#include <chrono>
#include <string_view>

namespace tavrin {

// Asks the running instance to show its own window. True when it did (status 200); false for
// any other answer, a transport error or no answer within the time limit.
bool askRunningInstanceToShow(std::string_view pageUrl,
                              std::chrono::milliseconds limit = std::chrono::seconds(2));

}  // namespace tavrin
