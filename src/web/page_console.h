// The page's side of its console.
#pragma once

#include <string>

namespace quandrel::console {

// What the runs printed since the last call, which it empties.
std::string take_page_text();

}  // namespace quandrel::console
