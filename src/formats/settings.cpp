#include "formats/settings.h"

#include <algorithm>
#include <cstdint>

#include "files/files.h"
#include "files/link_target.h"
#include "formats/json.h"
#include "formats/json_writer.h"

namespace {

struct Field {
  const char* key;  // as written, and lower case folded for matching
  const char* folded;
  std::string Settings::*member;
};

const Field kFields[] = {
    {"url", "url", &Settings::url},       {"apiKey", "apikey", &Settings::apiKey},
    {"inbox", "inbox", &Settings::inbox}, {"outbox", "outbox", &Settings::outbox},
    {"sent", "sent", &Settings::sent},    {"logDir", "logdir", &Settings::logDir},
};

// Simple case folding as far as it can matter for the six ASCII keys: ASCII
// letters, plus the long s (U+017F) and the Kelvin sign (U+212A), which fold
// to "s" and "k". Anything else cannot match and is kept as it is.
std::string foldKey(const std::string& key) {
  std::string out;
  for (size_t i = 0; i < key.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (key.compare(i, 2, "\xC5\xBF") == 0) {
      out += 's';
      i += 1;
    } else if (key.compare(i, 3, "\xE2\x84\xAA") == 0) {
      out += 'k';
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

const Field* fieldFor(const std::string& key) {
  std::string folded = foldKey(key);
  for (const Field& f : kFields) {
    if (folded == f.folded) return &f;
  }
  return nullptr;
}

// "line L, column C" of a byte offset, columns counted in characters.
std::string lineAndColumn(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The JSON reader ends its syntax errors with " at offset N"; a person
// editing the file wants the line and column instead.
std::string locate(std::string_view text, const std::string& error) {
  static const std::string kAt = " at offset ";
  const size_t at = error.rfind(kAt);
  if (at != std::string::npos && at + kAt.size() < error.size() &&
      error.find_first_not_of("0123456789", at + kAt.size()) == std::string::npos) {
    const size_t offset = std::stoull(error.substr(at + kAt.size()));
    return lineAndColumn(text, offset) + ": " + error.substr(0, at);
  }
  if (error == "unexpected end of JSON input") {
    return lineAndColumn(text, text.size()) + ": " + error;
  }
  return error;
}

// Whether a and b differ by exactly one insertion, deletion, substitution
// or swap of two neighbouring characters.
bool oneEditApart(const std::string& a, const std::string& b) {
  if (a == b) return false;
  const std::string& shorter = a.size() <= b.size() ? a : b;
  const std::string& longer = a.size() <= b.size() ? b : a;
  if (longer.size() - shorter.size() > 1) return false;
  size_t i = 0;
  while (i < shorter.size() && shorter[i] == longer[i]) ++i;
  if (shorter.size() != longer.size())
    return shorter.compare(i, std::string::npos, longer, i + 1) == 0;
  if (shorter.compare(i + 1, std::string::npos, longer, i + 1) == 0) return true;
  return i + 1 < shorter.size() && shorter[i] == longer[i + 1] && shorter[i + 1] == longer[i] &&
         shorter.compare(i + 2, std::string::npos, longer, i + 2) == 0;
}

}  // namespace

std::string resembledKey(const std::string& unknown) {
  const std::string folded = foldKey(unknown);
  for (const Field& f : kFields) {
    if (oneEditApart(folded, f.folded)) return f.key;
  }
  return "";
}

const std::string& settingOf(const Settings& settings, const std::string& key) {
  static const std::string kNone;
  for (const Field& f : kFields) {
    if (key == f.key) return settings.*(f.member);
  }
  return kNone;
}

Folders foldersOf(const Settings& settings) {
  return Folders{settings.inbox, settings.outbox, settings.sent, settings.logDir};
}

Status loadSettings(const std::string& path, Settings* out, SettingsAdvice* advice) {
  std::string text;
  if (Status st = readWholeFile(path, &text); !st.ok()) return st;
  std::vector<std::string> unknownKeys;
  if (Status st = decodeSettings(text, out, &unknownKeys); !st.ok()) {
    return Status::error(path + ": " + locate(text, st.message()));
  }
  if (advice != nullptr) {
    advice->unknownKeys = std::move(unknownKeys);
    advice->readableByOthers = isReadableByOthers(path);
  }
  return Status();
}

Status decodeSettings(std::string_view text, Settings* out, std::vector<std::string>* unknownKeys) {
  json::Value doc;
  if (Status st = json::parse(text, &doc); !st.ok()) return st;

  Settings settings;
  if (doc.type == json::Type::Null) {
    *out = settings;
    return Status();
  }
  if (doc.type != json::Type::Object) {
    return Status::error(std::string("cannot decode ") + json::typeName(doc.type) +
                         " as settings: an object is expected");
  }
  for (const auto& [key, value] : doc.members) {
    const Field* field = fieldFor(key);
    if (field == nullptr && unknownKeys != nullptr &&
        std::find(unknownKeys->begin(), unknownKeys->end(), key) == unknownKeys->end()) {
      unknownKeys->push_back(key);
    }
    if (field == nullptr || value.type == json::Type::Null) continue;
    if (value.type != json::Type::String) {
      return Status::error(std::string("cannot decode ") + json::typeName(value.type) +
                           " as the text of \"" + field->key + "\"");
    }
    settings.*(field->member) = value.text;
  }
  *out = settings;
  return Status();
}

std::string encodeSettings(const Settings& settings) {
  std::string out = "{\n";
  bool first = true;
  for (const Field& f : kFields) {
    if (!first) out += ",\n";
    first = false;
    out += "  \"";
    out += f.key;
    out += "\": ";
    json::appendQuoted(out, settings.*(f.member));
  }
  out += "\n}";
  return out;
}

Status updateApiKeyInConfig(const std::string& configPath, Settings& settings,
                            const std::string& apiKey) {
  // An operator may keep config.json as a link to the file they maintain:
  // that file gets the key, and the link stays. It is replaced in the
  // folder the links were checked through, never by looking its path up
  // again, which a link changed meanwhile could redirect.
  Folder folder;
  std::string name;
  if (Status st = openFileBehindLinks(configPath, &folder, &name); !st.ok()) return st;
  settings.apiKey = apiKey;
  // The file holds the key: readable by its owner alone from its first
  // byte; an existing file passes on its own permissions at the rename.
  return replaceWholeFile(folder, name, encodeSettings(settings), 0600);
}
