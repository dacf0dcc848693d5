// Which file a rewrite of a path should replace when the path may be a
// symbolic link that someone keeps to the file they maintain.
#pragma once

#include <string>

#include "status.h"

// *target gets the file that replacing path should replace: path itself when
// it is no link (or does not exist), otherwise the regular file that its
// chain of links leads to. Every link in the chain and the file must have
// the first link's owner: otherwise a user who owns the link could point a
// privileged rewrite at anyone's file. A link that leads nowhere, or to
// something other than a regular file, is an error too.
Status fileBehindLinks(const std::string& path, std::string* target);
