// karvex_genlog writes a generated logbook file for timing real runs:
//   karvex_genlog <logbook file> <contacts> [seed]
// A file that already holds that many contacts is left as it is.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "loggen.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <logbook file> <contacts> [seed]\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1];
  const long long count = std::atoll(argv[2]);
  const unsigned long long seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 73;
  if (count <= 0) {
    std::fprintf(stderr, "contacts must be a positive number\n");
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  auto db = karvex::bench::EnsureLogbook(path, count, seed);
  if (!db) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), db.error().text.c_str());
    return 1;
  }
  (*db)->Close();
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  fmt::print("{}: {} contacts ready ({:.1f} s)\n", path, count, took.count());
  return 0;
}
