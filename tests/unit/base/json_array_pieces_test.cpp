#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/json_array_pieces.hpp"

namespace palomir {
namespace {

// The pieces joined as the page joins them: every piece parsed on its own, its elements appended.
Json joined(const std::vector<std::string>& pieces) {
  Json all = Json::array();
  for (const std::string& piece : pieces) {
    auto parsed = parse_json_text(piece);
    EXPECT_TRUE(parsed) << piece;
    if (!parsed) continue;
    EXPECT_TRUE(parsed.value().is_array()) << piece;
    for (auto& element : parsed.value()) all.push_back(std::move(element));
  }
  return all;
}

TEST(JsonArrayPieces, CutsAtElementsOnlyAndKeepsTheirOrder) {
  // Brackets, braces, commas and escaped quotes inside strings and nested values must not cut.
  const Json tricky = Json::parse(R"([
    {"name":"a,b]","n":1},
    {"name":"引号\"],[{","tags":["x","y"]},
    "back\\",
    [1,[2,3],{"k":"}"}],
    {"name":"emoji 😀, é","empty":{}},
    null, 7, "",
    {"name":"last"}
  ])");
  const std::string text = dump_compact(tricky);
  const struct {
    std::size_t piece_bytes;
    std::size_t pieces;
  } cases[] = {
      {1, tricky.size()},   // every element a piece of its own
      // Pieces of 21, 40, 28 (two elements), 36 and 25 bytes (the last four, ended by the array).
      {20, 5},
      {text.size(), 1},     // nothing to cut
  };
  for (const auto& c : cases) {
    const auto pieces = json_array_pieces(text, c.piece_bytes);
    EXPECT_EQ(pieces.size(), c.pieces) << c.piece_bytes;
    EXPECT_EQ(joined(pieces), tricky) << c.piece_bytes;
  }
}

TEST(JsonArrayPieces, PiecesHoldAboutTheAskedSize) {
  Json entries = Json::array();
  for (int i = 0; i < 1000; ++i) entries.push_back({{"name", "文件-" + std::to_string(i) + ".txt"}, {"size", i}});
  const std::string text = dump_compact(entries);
  const std::size_t piece_bytes = 4096;
  const auto pieces = json_array_pieces(text, piece_bytes);
  EXPECT_GT(pieces.size(), text.size() / (piece_bytes + 64));
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    EXPECT_GE(pieces[i].size(), piece_bytes);
    EXPECT_LT(pieces[i].size(), piece_bytes + 64);  // one element past the size at most
  }
  EXPECT_EQ(joined(pieces), entries);
}

TEST(JsonArrayPieces, WhatIsNotALongArrayStaysOnePiece) {
  const std::string cases[] = {"[]", "[1]", R"({"a":[1,2,3]})", R"("[1,2]")", "7", "null", ""};
  for (const std::string& text : cases) {
    EXPECT_EQ(json_array_pieces(text, 1), std::vector<std::string>{text}) << text;
  }
}

}  // namespace
}  // namespace palomir
