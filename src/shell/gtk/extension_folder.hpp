#pragma once
// Which folder the web engine may load the program's extension from. The engine loads
// every module of the folder it is given into the process that runs every page, as the
// program's user: a folder someone else can write would let their code in.
#include <filesystem>
#include <vector>

#include "base/result.hpp"

namespace shell::gtk {

// The folder and its parent belong to root or to the user running the program and no one
// else may write them; the folder holds `module_name` and nothing else, a regular file
// with the same owners and rights. Answers the folder, or why it is refused.
base::Result<std::filesystem::path> vetted_extension_folder(const std::filesystem::path& folder,
                                                            const std::filesystem::path& module_name);

// The first of `candidates` that exists decides: vetted as above, or refused. A later
// candidate is never tried in place of a refused one, as a folder beside a copied program
// is exactly what someone else could plant. Answers an empty path when none exists.
base::Result<std::filesystem::path> find_extension_folder(const std::vector<std::filesystem::path>& candidates,
                                                          const std::filesystem::path& module_name);

}  // namespace shell::gtk
