// Captures the calling thread's stack as text, one frame per line.
#pragma once

#include <string>

namespace kestrine {

std::string capture_backtrace();

}  // namespace kestrine
