// Lexical path handling: strings only, no file-system access.
#pragma once

#include <string>

// Lexical normalisation: repeated separators collapse, "." elements go, an
// element followed by ".." goes with it. "" becomes ".".
std::string cleanPath(const std::string& path);

// Joins two paths and normalises the result. A non-empty first path makes
// the second relative to it even when the second starts with "/"; an empty
// first path gives the second alone, normalised ("" when both are empty).
std::string joinPath(const std::string& first, const std::string& second);

// The last element of a path, trailing separators ignored.
std::string baseName(const std::string& path);

// Everything before the last element ("." for a bare name).
std::string dirName(const std::string& path);
