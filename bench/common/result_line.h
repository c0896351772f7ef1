#pragma once
// The one machine-readable line a benchmark prints for each measured pair,
// read by bench/run (which documents the format):
//   RESULT<TAB>name<TAB>project figure<TAB>peer figure<TAB>ratio<TAB>goal
// Figures are "<number> <unit>", the ratio is project / peer, and the goal is
// "ratio <= X", "ratio >= X", "project <= X <unit>", "project >= X <unit>",
// or "-" for a row that only shows how the cost grows.
#include <cstdio>
#include <string>

namespace pellora::bench {

inline void PrintResult(const std::string& name, double project, double peer, const char* unit, int decimals,
                        const std::string& goal) {
  std::printf("RESULT\t%s\t%.*f %s\t%.*f %s\t%.3f\t%s\n", name.c_str(), decimals, project, unit, decimals, peer, unit,
              peer != 0 ? project / peer : 0.0, goal.c_str());
  std::fflush(stdout);
}

}  // namespace pellora::bench
