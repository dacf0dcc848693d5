/*
 * Turns the argument list into an Options value in one left-to-right pass, without printing or
 * stopping: missing, invalid and unknown arguments become fields for the caller to act on.
 * scanOptions() tries the action options first, then the rest, and parseDuration() turns a time
 * limit into seconds. The help and version texts are built here as strings too.
 */
#include "options.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>

#include "version.h"

namespace {

// The four options that the argument taken as the key is examined for.
bool scanActionOption(const std::vector<std::string>& args, size_t i, Options* o) {
  const std::string& arg = args[i];
  if (arg == "-d") {
    o->download = true;
  } else if (arg == "-u") {
    o->upload = true;
  } else if (arg == "-t") {
    o->testFilesCreate = true;
  } else if (arg == "-k") {
    // The key is only read here, not stepped over: scanOptions() comes to it next and examines it
    // as an action as well, so "-k -d" both stores "-d" as the key and asks for a download.
    if (i + 1 >= args.size()) {
      o->keyMissing = true;
    } else {
      o->apiKey = args[i + 1];
    }
  } else {
    return false;
  }
  return true;
}

// Sets all four fields each time, so the last limit given decides alone. An empty value counts as
// missing, not invalid, and either way the seconds stay 0.
void takeMaxTime(const std::string& value, Options* o) {
  o->maxTime = value;
  o->maxTimeSeconds = 0;
  o->maxTimeMissing = value.empty();
  o->maxTimeInvalid = !value.empty() && !parseDuration(value, &o->maxTimeSeconds);
}

// Keeps each text once, in the order first seen, so a repeated argument gives one message.
void noteUnknown(const std::string& arg, Options* o) {
  if (std::find(o->unknown.begin(), o->unknown.end(), arg) == o->unknown.end()) {
    o->unknown.push_back(arg);
  }
}

}  // namespace

Options scanOptions(const std::vector<std::string>& args) {
  Options o;
  bool afterKey = false;  // args[i] was taken as the key
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool wasKey = afterKey;
    afterKey = arg == "-k" && i + 1 < args.size();
    // The action scan must run before wasKey is looked at, or an action in the key's place would
    // be lost. Anything else there is skipped, so a key is neither read as a further option nor
    // listed as unknown. In "-k -k X" the second "-k" is first the key, then takes X in its place.
    if (scanActionOption(args, i, &o) || wasKey) continue;
    if (arg == "-q" || arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "--fail") {
      o.failStatus = true;
    } else if (arg == "-h" || arg == "--help") {
      o.help = true;
    } else if (arg == "-V" || arg == "--version") {
      o.version = true;
    } else if (arg == "--status-file") {
      if (i + 1 >= args.size()) {
        o.statusFileMissing = true;
      } else {
        // Stepping over the value keeps it from being examined as an option, unlike a key:
        // "--status-file -d" names a file "-d" and starts no download.
        o.statusFile = args[++i];
      }
    } else if (arg.starts_with("--status-file=")) {
      o.statusFile = arg.substr(14);
      o.statusFileMissing = o.statusFile.empty();
    } else if (arg == "--max-time") {
      if (i + 1 >= args.size()) {
        takeMaxTime("", &o);
      } else {
        takeMaxTime(args[++i], &o);
      }
    } else if (arg.starts_with("--max-time=")) {
      takeMaxTime(arg.substr(11), &o);
    } else if (arg.starts_with("-k")) {
      // "-kKEY" or "-k=KEY": a key typed the way other programs take it.
      noteUnknown("-k... (the rest not shown: it may be a key)", &o);
    } else if (i == 0 || args[i - 1] != "-k") {
      // What follows "-k" may be a key even where that "-k" was another
      // option's value ("--status-file -k KEY", the path forgotten).
      noteUnknown(arg, &o);
    }
  }
  return o;
}

// Accepts digits with at most one unit letter, up to 366 days; signs, spaces and fractions are
// refused. *seconds is written on success alone: "90m" gives 90 * 60 = 5400.
bool parseDuration(const std::string& text, long* seconds) {
  constexpr long kLongest = 366L * 24 * 3600;
  size_t digits = 0;
  long value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + (text[digits] - '0');
    // Checked at each digit, so value is at most 31622400 before the next multiplication and a
    // long row of digits cannot overflow.
    if (value > kLongest) return false;
    ++digits;
  }
  if (digits == 0) return false;
  long unit = 1;
  const std::string rest = text.substr(digits);
  if (rest == "m") {
    unit = 60;
  } else if (rest == "h") {
    unit = 3600;
  } else if (!rest.empty() && rest != "s") {
    return false;
  }
  // Dividing the limit avoids overflow in the product: 31622400 / 3600 = 8784, so "8784h" passes
  // and "8785h" does not. Zero is refused in any unit.
  if (value == 0 || value > kLongest / unit) return false;
  *seconds = value * unit;
  return true;
}

std::string usageText() {
  return "Usage: ferry [OPTION]...\n"
         "One batch of file exchange with the server named in ./config.json.\n"
         "\n"
         "  -t                   ask the server to create test files\n"
         "  -u                   upload the outbox\n"
         "  -d                   download into the inbox\n"
         "  -k KEY               store KEY in config.json and stop; -k - reads it\n"
         "                       from the first line of standard input\n"
         "  -q, --quiet          no banner, no INFO echo, no advisory lines; ERROR\n"
         "                       entries on standard error\n"
         "      --fail           exit 3 when the run logged an ERROR\n"
         "      --status-file PATH  write the run's outcome there (Prometheus text)\n"
         "      --max-time DURATION  stop the run once it has run that long: whole\n"
         "                       seconds, or with s, m or h (90s, 30m, 1h)\n"
         "  -h, --help           show this help and exit\n"
         "  -V, --version        show the versions and exit\n"
         "\n"
         "Exit status: 0 done (see the log), 1 stopped at start (settings, log,\n"
         "-k, an option's value, lock), 3 with --fail after an ERROR (a run that\n"
         "reached --max-time included) or when no action was given; a run\n"
         "stopped by a signal ends by that signal. See ferry(1).\n";
}

std::string versionText() {
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  std::string text = "ferry " FERRY_VERSION "\n";
  if (curl != nullptr) {
    text += std::string("libcurl ") + curl->version;
    // libcurl gives no TLS name when it was built without TLS.
    if (curl->ssl_version != nullptr) text += std::string(" (") + curl->ssl_version + ")";
    text += "\n";
  }
  text += std::string(OpenSSL_version(OPENSSL_VERSION)) + "\n";
  return text;
}
