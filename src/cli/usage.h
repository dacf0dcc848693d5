// What ferry says of itself: the text of --help and of --version.
#pragma once

#include <string>

std::string usageText();
std::string versionText();
