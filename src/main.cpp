// ferry: one batch of file exchange with the server, then exit.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "http.h"
#include "logger/log.h"
#include "run_lock.h"
#include "settings.h"
#include "stdlog.h"
#include "stop.h"
#include "transfer.h"
#include "version.h"

namespace {

const char* const configPath = "config.json";
const char* const lockPath = "ferry.lock";

void printLogo() {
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
  std::fputs(kBanner, stdout);
  std::fflush(stdout);
}

// A run that was stopped by a signal ends as killed by it, so that whoever
// started it (a shell, systemd) sees why.
int endByStop(int logFile) {
  logger::Error("Stopped by " + stopSignalName());
  ::close(logFile);
  const int signal = stopSignal();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  return 128 + signal;
}

// Another run that holds the lock does the work; this one is not a failure.
std::string anotherRunMessage(long pid) {
  std::string holder = pid > 0 ? " (pid " + std::to_string(pid) + ")" : "";
  return "Another run is in progress in this folder" + holder + "; nothing done.";
}

// Direct answers to the user go to standard output.
void say(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that went away (ferry -d | head) must not end the run midway:
  // console writes fail quietly instead.
  std::signal(SIGPIPE, SIG_IGN);
  printLogo();
  if (Status st = http::requireOpenSsl(); !st.ok()) {
    stdlog(st.message());
    return 1;
  }
  if (Status st = http::requireSafeClient(); !st.ok()) {
    stdlog("Cannot set up the HTTP client safely: " + st.message());
    return 1;
  }

  Settings settings;
  if (Status st = loadSettings(configPath, &settings); !st.ok()) {
    stdlog("Failed to load settings: " + st.message());
    return 1;
  }

  int logFile = -1;
  if (Status st = logger::Init(settings.LogDir, &logFile); !st.ok()) {
    stdlog("Failed to init logger: " + st.message());
    return 1;
  }

  bool download = false;
  bool upload = false;
  bool testFilesCreate = false;
  std::string apiKey;
  // The argument taken as the key is examined again in its turn, so a key
  // that reads like an option also sets it.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-d") {
      download = true;
    } else if (arg == "-u") {
      upload = true;
    } else if (arg == "-t") {
      testFilesCreate = true;
    } else if (arg == "-k") {
      if (i + 1 >= argc) {
        say("Missing value for -k argument.");
        return 1;
      }
      apiKey = argv[i + 1];
    }
  }

  if (!apiKey.empty()) {
    if (Status st = updateApiKeyInConfig(configPath, settings, apiKey); !st.ok()) {
      say("Failed to update config: " + st.message());
      return 1;
    }
    say("API key updated successfully.");
    ::close(logFile);
    return 0;
  }

  // Two runs in one folder would send every outbox file twice and write
  // the same inbox files at once.
  RunLock lock;
  if (testFilesCreate || download || upload) {
    bool taken = false;
    long holder = 0;
    if (Status st = lock.tryTake(lockPath, &taken, &holder); !st.ok()) {
      logger::Error("Cannot lock the working folder: " + st.message());
      ::close(logFile);
      return 1;
    }
    if (!taken) {
      logger::Info(anotherRunMessage(holder));
      ::close(logFile);
      return 0;
    }
    installStopHandlers();
  }

  if (testFilesCreate) {
    Status st = createTestFiles(settings);
    if (stopRequested()) return endByStop(logFile);
    if (!st.ok()) logger::Error("Create test files error: " + st.message());
  }

  if (download || upload) {
    if (upload) {
      Status st = uploadAll(settings);
      if (stopRequested()) return endByStop(logFile);
      if (!st.ok()) logger::Error("Upload error: " + st.message());
    }
    if (download) {
      Status st = downloadAll(settings);
      if (stopRequested()) return endByStop(logFile);
      if (!st.ok()) logger::Error("Download error: " + st.message() + ".");
    }
    ::close(logFile);
    return 0;
  }

  stdlog("No action specified. Use -d for download, -u for upload.");
  ::close(logFile);
  return 0;
}
