// The board's protocol violations as "seq: what", for comparison with a list: a
// failing comparison prints what the models saw.
#pragma once

#include <string>
#include <vector>

#include "Board/Board.h"

namespace testing_support {

inline std::vector<std::string> ViolationTexts(const board::Board &board) {
  std::vector<std::string> out;
  for (const board::Violation &v : board.violations()) {
    out.push_back(std::to_string(v.seq) + ": " + v.what);
  }
  return out;
}

}  // namespace testing_support
