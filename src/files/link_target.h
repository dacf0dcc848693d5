// Which file a rewrite of a path should replace when the path may be a
// symbolic link that someone keeps to the file they maintain.
#pragma once

#include <string>

#include "base/status.h"
#include "files/folders.h"

// *folder gets the open folder, and *name the name in it, that replacing
// path should replace: path itself when it is no link (or does not exist),
// otherwise the regular file that its chain of links leads to. Every link in
// the chain and the file must have the first link's owner, and every link to
// a folder met on the way that owner or root: otherwise a user who owns the
// link could point a privileged rewrite at anyone's file.
//
// The chain is walked one name at a time through open folders, and the
// checks are made on the very folder handed back: whoever can change a link
// on the way cannot redirect the rewrite after the checks, as long as the
// caller replaces *name in *folder and never looks the path up again. A
// link that leads nowhere, or to something other than a regular file, is an
// error too.
Status openFileBehindLinks(const std::string& path, Folder* folder, std::string* name);
