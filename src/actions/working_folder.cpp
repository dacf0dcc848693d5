/*
 * Opens a folder by its path, turning an empty one into "." paired with an empty name.
 */
#include "actions/working_folder.h"

Status openWorkingFolder(const std::string& path, Folder* out) {
  return path.empty() ? openFolder(".", "", out) : openFolder(path, out);
}
