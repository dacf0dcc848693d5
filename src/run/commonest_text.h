// The commonest of many error texts, in bounded memory: the failures only
// counted, past those logged or put on record one by one, are summed up by
// the text most of them had.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CommonestText {
 public:
  // Counts one occurrence of text, which the caller has cut to its bound.
  void add(const std::string& text);
  // The text counted most often; "" when none was.
  std::string commonest() const;

 private:
  struct Counted {
    std::string text;
    size_t times = 0;
  };
  std::vector<Counted> texts_;  // a bounded number of distinct texts
};
