/*
 * Builds the texts of --help and --version and returns them as strings; printing them is left to
 * the caller. The help is one fixed literal, while the version text is put together on each call
 * from ferry's own version and what the libcurl and OpenSSL libraries in use report of themselves.
 * The two functions share no state and can be called in either order.
 */
#include "cli/usage.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include "base/version.h"

// Nothing here is computed from the code that parses or enforces the options: limits such as 0 to
// 1000 for --retry or 64 files for --group-commit, and the exit statuses 0 to 5, are plain text. A
// change to one of them elsewhere must be repeated here by hand, since the compiler cannot notice
// a difference.
std::string usageText() {
  // Adjacent literals are joined at compile time, so each piece needs its own "\n" or two lines
  // run together. Descriptions start after 23 columns; a label too long for that, such as
  // --status-file PATH, is followed by two spaces instead.
  return "Usage: ferry [OPTION]...\n"
         "One batch of file exchange with the server named in ./config.json.\n"
         "\n"
         "  -t                   ask the server to create test files\n"
         "  -u                   upload the outbox\n"
         "  -d                   download into the inbox\n"
         "  -k KEY               store KEY in config.json and stop; -k - reads it\n"
         "                       from the first line of standard input\n"
         "  -n, --dry-run        say what -t, -u and -d would do; only the list\n"
         "                       request is made, no file changes but the log and\n"
         "                       the lock file\n"
         "  -v, --verbose        trace each request and answer on standard error,\n"
         "                       credentials masked, no bodies\n"
         "  -q, --quiet          no banner, no INFO echo, no advisory lines; ERROR\n"
         "                       entries on standard error\n"
         "      --fail           let the exit status tell what failed (below); an\n"
         "                       unknown argument then stops the run with 2\n"
         "      --status-file PATH  write the run's outcome there (Prometheus text)\n"
         "      --ledger PATH    append a JSON line there for each file decided\n"
         "                       about (with its SHA-256) and for the run\n"
         "                       (both: a regular file of ferry's own, not in the\n"
         "                       outbox, sent folder or inbox, else status 1)\n"
         "      --max-time DURATION  stop the run once it has run that long: whole\n"
         "                       seconds, or with s, m or h (90s, 30m, 1h)\n"
         "      --retry N        try a request up to N more times (0 to 1000) when\n"
         "                       nothing of it went out, when the server answered\n"
         "                       408, 429, 500, 502, 503 or 504, or when a list\n"
         "                       or fetch broke; never an upload, commit or test\n"
         "                       request that went out: the server may have acted;\n"
         "                       the waits double from 1 s up to 5 minutes\n"
         "      --retry-max-time DURATION  try no more once the request's tries\n"
         "                       and waits took that long (as --max-time); 10m\n"
         "                       with neither it nor --max-time\n"
         "      --min-age DURATION  hold back an outbox file changed less than that\n"
         "                       ago (as --max-time): it waits for a later run\n"
         "      --exclude GLOB   leave outbox files whose names match GLOB (a\n"
         "                       shell pattern, *.tmp) alone; may be repeated\n"
         "      --group-commit[=N]  make downloads durable in groups of up to N\n"
         "                       files (1 to 1000, 64 without N), 64 MiB or one\n"
         "                       second, two flushes per group; each group's\n"
         "                       files are committed once all of them are saved\n"
         "  -h, --help           show this help and exit\n"
         "  -V, --version        show the versions and exit\n"
         "\n"
         "A long option's value may also follow it after \"=\" (--status-file=PATH).\n"
         "An argument that begins with \"--\" and is none of these options, or an\n"
         "option given a value it does not take (--dry-run=yes), stops the run with\n"
         "2 before anything is done. Without --fail, other unknown arguments are\n"
         "named and ignored. What follows \"=\" is never named, nor an argument\n"
         "right after an unknown option: either may be a key.\n"
         "\n"
         "Exit status: 0 done (see the log); 1 stopped at start (settings, log,\n"
         "-k, an option's value, lock); 2 a usage error (nothing done); with\n"
         "--fail, 3 the run logged an ERROR or had no action, 4 an action ended\n"
         "at a cause that meets every file (no connection, TLS, a proxy, the key\n"
         "refused, a silent server), 5 the run reached --max-time (also after\n"
         "such a cause); a run stopped by a signal ends by that signal. See\n"
         "ferry(1).\n";
}

std::string versionText() {
  // The struct is libcurl's static data and must not be freed. It describes the library loaded at
  // run time, which may be newer than the headers ferry was built with.
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  // FERRY_VERSION has to be a string literal: it is joined to its neighbours by the compiler, not
  // by +.
  std::string text = "ferry " FERRY_VERSION "\n";
  if (curl != nullptr) {
    text += std::string("libcurl ") + curl->version;
    // ssl_version is null in a libcurl built without TLS; appending it unchecked would be
    // undefined behaviour. The line then ends after the version, without parentheses.
    if (curl->ssl_version != nullptr) text += std::string(" (") + curl->ssl_version + ")";
    text += "\n";
  }
  // This asks the loaded library, not the headers. Its text already begins with the library's
  // name, so no label is added, and it may differ from the TLS library in parentheses above, which
  // is the one libcurl uses.
  text += std::string(OpenSSL_version(OPENSSL_VERSION)) + "\n";
  return text;
}
