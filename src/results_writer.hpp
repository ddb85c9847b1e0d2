// The results document: {"version":1,"results":[...]} as one compact line.
#pragma once

#include "photo_result.hpp"

#include <string>
#include <vector>

namespace kestrine {

// Appends the JSON array of the results to `out`.
void write_results_array(std::string& out, const std::vector<PhotoResult>& results);

// The whole results document, without the final line feed.
std::string results_document(const std::vector<PhotoResult>& results);

}  // namespace kestrine
