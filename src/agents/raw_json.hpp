#pragma once
// Slicing the exact source text of JSON values out of a document that has already been
// validated. The parsed tree keeps no source positions, and widget objects are held as the
// text written in the file, so the positions are found by a second, shallow scan.

#include <cstddef>
#include <string_view>
#include <vector>

namespace agents {

// The raw text of each element of the array that is the value of the `memberIndex`-th member
// (counting from 0, in document order, duplicates included) of the top-level object of
// `text`. `text` must be valid JSON whose top level is an object. Empty when that member's
// value is not an array or does not exist.
std::vector<std::string_view> RawArrayElementsOfMember(std::string_view text,
                                                       std::size_t memberIndex);

}  // namespace agents
