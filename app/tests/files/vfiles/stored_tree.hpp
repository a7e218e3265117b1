// The stored files and folders of a library as sorted path texts, so a test
// states a whole tree in one line: "Trip/", "Trip/a.txt", "Trip/sub/b.csv".
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "store/store/store.hpp"

namespace doskel::app::testing {

inline std::vector<std::string> stored_tree(store::Store& store) {
  std::map<std::int64_t, store::VFolder> folders;
  const auto listed = store.vfolders();
  EXPECT_TRUE(listed);
  for (const auto& folder : *listed) folders[folder.id] = folder;
  const auto path_of = [&](std::optional<std::int64_t> id) {
    std::string path;
    for (int depth = 0; id && depth < 64; ++depth) {
      const auto& folder = folders.at(*id);
      path = folder.name + "/" + path;
      id = folder.parent_id;
    }
    return path;
  };
  std::vector<std::string> tree;
  for (const auto& [id, folder] : folders) tree.push_back(path_of(id));
  const auto files = store.vfile_list("", "", "", 100000);
  EXPECT_TRUE(files);
  for (const auto& file : *files) tree.push_back(path_of(file.folder_id) + file.name);
  std::ranges::sort(tree);
  return tree;
}

}  // namespace doskel::app::testing
