/*
 * Covers what a run does and tells the user before its activity log is open, so every message here
 * goes to the console. The standard descriptors have to be in place first, since the other
 * functions write to them. Messages then take different routes according to what -q may hide: say
 * picks the stream itself, while adviseOnSettings chooses between advise and stdlog for each
 * finding. Only a failure to open the descriptors ends the process; the rest return nothing for
 * the caller to check.
 */
#include "cli/startup.h"

#include <cstdlib>
#include <vector>

#include "base/escape.h"
#include "base/paths.h"
#include "base/version.h"
#include "console/stdlog.h"
#include "files/file_system.h"
#include "system/process.h"

void openStandardDescriptors() {
  if (!openMissingStandardDescriptors()) exitAtOnce(1);  // nowhere to say so
}

// Both conditions must hold for standard error: without -q an error stays on standard output, and
// under -q a lesser priority does too.
void say(Console& console, const std::string& text, Priority priority) {
  const bool toErrors = console.quiet() && priority == Priority::Error;
  // The newline is added after the escaping, so that it ends the line instead of counting as part
  // of the text.
  console.write(toErrors ? Stream::Errors : Stream::Output, priority, escape::oneLine(text) + "\n");
}

void printBanner(Console& console) {
  static const char kBanner[] =
      "\n"
      "&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&\n"
      "&&                                    &&\n"
      "&&   &&&&&&  &&&&&&  &&&&&   &&&&&    &&\n"
      "&&   &&      &&      &&  &&  &&  &&   &&\n"
      "&&   &&&&    &&&&    &&&&&   &&&&&    &&\n"
      "&&   &&      &&      && &&   && &&    &&\n"
      "&&   &&      &&&&&&  &&  &&  &&  &&   &&\n"
      "&&                                    &&\n"
      "&&        &&    &&                    &&\n"
      "&&         &&  &&     outbox  ->      &&\n"
      "&&          &&&&          <-  inbox   &&\n"
      "&&           &&                       &&\n"
      "&&           &&      one batch a run  &&\n"
      "&&           &&                       &&\n"
      "&&                                    &&\n"
      "&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&&\n"
      "\n"
      "ferry file-exchange client " FERRY_VERSION " (c) the ferry authors\n";
  // Written directly, as say would put the banner's rows through oneLine.
  console.write(Stream::Output, Priority::Info, kBanner);
}

// Called once loadSettings has succeeded; it stops nothing, and openRunLog later refuses an empty
// logDir itself.
void adviseOnSettings(Console& console, const SettingsAdvice& advice, const Settings& settings) {
  if (advice.readableByOthers) {
    advise(console, std::string(kConfigPath) +
                        " can be read by other users, and it holds the key: chmod 600 " +
                        kConfigPath);
  }
  for (const std::string& key : advice.unknownKeys) {
    std::string line = std::string(kConfigPath) + ": unknown key '" + key + "' ignored";
    const std::string known = resembledKey(key);
    if (known.empty()) {
      advise(console, line);
      continue;
    }
    // If 'inbx' is matched to inbox, an empty inbox sends this line to stdlog, and one that is set
    // sends it to advise.
    line += " (did you mean '" + known + "'?)";
    // A misspelt key whose setting is then missing explains the failure
    // that follows; -q must not hide it.
    if (settingOf(settings, known).empty()) {
      stdlog(console, line);
    } else {
      advise(console, line);
    }
  }
  // An empty folder name is the working folder: a choice, or a key left
  // out, which is then worth knowing about before files land there.
  if (settings.sent.empty()) {
    advise(console, std::string(kConfigPath) +
                        " gives no sent folder: sent files go into the working folder");
  }
  if (settings.inbox.empty()) {
    advise(console, std::string(kConfigPath) +
                        " gives no inbox folder: received files go into the working folder");
  }
}
