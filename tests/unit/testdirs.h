// Scratch folders of the unit tests, removed when the test program ends,
// also when a test fails or a death test's child ends by exit().
#pragma once
#include <filesystem>
#include <system_error>
#include <vector>

struct ScratchFolders {
  std::vector<std::filesystem::path> made;
  ~ScratchFolders()
  {
    for (const auto &d : made) {
      std::error_code ec;
      std::filesystem::remove_all(d, ec);
    }
  }
};
inline ScratchFolders scratchFolders;

// A fresh, empty folder at the path, removed at the program's end.
inline std::filesystem::path FreshScratchFolder(const std::filesystem::path &dir)
{
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir);
  scratchFolders.made.push_back(dir);
  return dir;
}
