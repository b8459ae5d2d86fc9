// A long JSON array cut into shorter arrays of its elements, so that a reader can
// take it a piece at a time and join the pieces back into one array.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace palomir {

// Cuts the compact JSON text `text` (as dump_compact writes it: no white space
// outside strings) into arrays of whole elements, in order, each closed as soon
// as it holds `piece_bytes` bytes or more; one element longer than that makes a
// piece of its own. The texts of the pieces' elements, joined with commas, are
// the text's elements. A text that is not an array comes back as one piece.
std::vector<std::string> json_array_pieces(std::string_view text, std::size_t piece_bytes);

}  // namespace palomir
