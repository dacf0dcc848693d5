#include "settings.h"

#include <cstdint>

#include "files.h"
#include "json.h"
#include "paths.h"

namespace {

struct Field {
  const char* key;  // as written, and lower case folded for matching
  const char* folded;
  std::string Settings::*member;
};

const Field kFields[] = {
    {"url", "url", &Settings::URL},       {"apiKey", "apikey", &Settings::ApiKey},
    {"inbox", "inbox", &Settings::Inbox}, {"outbox", "outbox", &Settings::Outbox},
    {"sent", "sent", &Settings::Sent},    {"logDir", "logdir", &Settings::LogDir},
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

}  // namespace

Status loadSettings(const std::string& path, Settings* out) {
  std::string text;
  if (Status st = readWholeFile(path, &text); !st.ok()) return st;
  return decodeSettings(text, out);
}

Status decodeSettings(std::string_view text, Settings* out) {
  json::Value doc;
  if (Status st = json::parse(text, &doc); !st.ok()) return st;

  Settings settings;
  if (doc.type == json::Type::Null) {
    *out = settings;
    return Status();
  }
  if (doc.type != json::Type::Object) {
    return Status::Error(std::string("cannot decode ") + json::typeName(doc.type) +
                         " as settings: an object is expected");
  }
  for (const auto& [key, value] : doc.members) {
    const Field* field = fieldFor(key);
    if (field == nullptr || value.type == json::Type::Null) continue;
    if (value.type != json::Type::String) {
      return Status::Error(std::string("cannot decode ") + json::typeName(value.type) +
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
  settings.ApiKey = apiKey;
  std::string text = encodeSettings(settings);
  Folder folder;
  if (Status st = openFolder(dirName(configPath), &folder); !st.ok()) return st;
  // The file holds the key: readable by its owner alone from its first
  // byte; an existing file passes on its own permissions at the rename.
  FileTransaction file;
  if (Status st = file.beginReplace(folder, baseName(configPath), 0600); !st.ok()) return st;
  if (Status st = file.write(text.data(), text.size()); !st.ok()) return st;
  return file.commit();
}
