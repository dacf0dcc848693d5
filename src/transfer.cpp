#include "transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "answers.h"
#include "download_targets.h"
#include "files.h"
#include "http.h"
#include "json.h"
#include "log.h"
#include "paths.h"
#include "progress.h"
#include "run_tally.h"
#include "stop.h"
#include "upload_body.h"
#include "url.h"
#include "uuid.h"

namespace {

constexpr size_t kWriteBatch = 1 << 20;

// A status other than 200 fails the request with the given text.
Status expect200(const http::Response& response, const char* failure) {
  if (response.code == 200) return Status();
  return Status::error(std::string(failure) + ": " + response.status);
}

// How one file's transfer ended, beyond its error.
struct FileOutcome {
  // The failure would meet every file: the server cannot be reached, or it
  // refuses the key (401) or the proxy the credentials (407).
  bool everyFile = false;
  uint64_t bytes = 0;  // the file's size (upload) or the bytes received (download)
};

bool failsEveryFile(const http::Response& response) {
  return response.noAnswer || response.code == 401 || response.code == 407;
}

// The action's error once such a failure stopped it.
Status stoppedAction(const Status& cause, size_t left) {
  return Status::error(cause.message() + "; " + std::to_string(left) +
                       (left == 1 ? " file" : " files") + " left for the next run");
}

std::string fileUrl(const Settings& settings, const std::string& name) {
  return nameUrl(settings.url, name);
}

http::Request makeRequest(const char* method, std::string url, const Settings& settings) {
  http::Request request;
  request.method = method;
  request.url = std::move(url);
  request.apiKey = settings.apiKey;
  return request;
}

// The outbox's entries that are not folders, sorted by the bytes of their
// names, and apart from them the claims an interrupted run left. Links are
// not followed: a link to a folder is kept, and fails later as a file.
Status listOutbox(const Folder& outbox, std::vector<std::string>* names,
                  std::vector<std::string>* claims) {
  std::vector<FolderEntry> entries;
  if (Status st = listFolder(outbox, &entries); !st.ok()) return st;
  for (FolderEntry& entry : entries) {
    if (entry.isFolder) continue;
    std::string original;
    (isClaimName(entry.name, &original) ? claims : names)->push_back(std::move(entry.name));
  }
  std::sort(names->begin(), names->end());
  return Status();
}

// One file to send: an outbox file, or an older version of it that a
// killed run left under a claim name.
struct Pending {
  std::string name;
  std::string claim;  // empty for an outbox file
};

// A claim is one file in transit. One that a killed run left goes back under
// its name; when a newer file took that name, the claim is the older version
// and is sent first, under its name. Of several claims of one name only the
// newest can go back. Returns the files to send: those claims, oldest first,
// then the outbox's files in order of their names.
std::vector<Pending> recoverClaims(const Folder& outbox, const std::vector<std::string>& claims,
                                   std::vector<std::string> names) {
  struct Leftover {
    std::string claim;
    std::string name;
    timespec claimed{};  // the claiming rename set the change time
  };
  std::vector<Leftover> leftovers;
  for (const std::string& claim : claims) {
    Leftover left{claim, "", claimTimeOf(outbox, claim)};
    isClaimName(claim, &left.name);
    leftovers.push_back(std::move(left));
  }
  std::sort(leftovers.begin(), leftovers.end(), [](const Leftover& a, const Leftover& b) {
    if (a.claimed.tv_sec != b.claimed.tv_sec) return a.claimed.tv_sec < b.claimed.tv_sec;
    if (a.claimed.tv_nsec != b.claimed.tv_nsec) return a.claimed.tv_nsec < b.claimed.tv_nsec;
    return a.claim < b.claim;
  });
  std::vector<Pending> files;
  for (size_t i = 0; i < leftovers.size(); ++i) {
    const Leftover& left = leftovers[i];
    bool newest = true;
    for (size_t j = i + 1; j < leftovers.size(); ++j) {
      newest = newest && leftovers[j].name != left.name;
    }
    bool restored = false;
    if (newest) {
      if (Status st = restoreClaim(outbox, left.claim, left.name, &restored); !st.ok()) {
        logger::error("Failed to upload " + left.name + ": " + st.message());
        continue;
      }
    }
    if (restored) {
      names.push_back(left.name);
    } else {
      files.push_back(Pending{left.name, left.claim});
    }
  }
  std::sort(names.begin(), names.end());
  for (std::string& name : names) files.push_back(Pending{std::move(name), ""});
  return files;
}

// The name goes into the record as JSON text; bytes that are not UTF-8 would
// reach the server as replacement characters, and two names could meet.
bool isUtf8(const std::string& name) {
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  size_t left = name.size();
  while (left > 0) {
    int n = json::utf8Check(p, left);
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

bool sameFolder(const Folder& a, const Folder& b) {
  FileId ia;
  FileId ib;
  return fileIdOf(a.fd(), a.path(), &ia).ok() && fileIdOf(b.fd(), b.path(), &ib).ok() && ia == ib;
}

// The sent folder and the inbox may be empty in the settings: files then go
// to the working folder itself, and messages show their bare names.
Status openWorkingFolder(const std::string& path, Folder* out) {
  return path.empty() ? openFolder(".", "", out) : openFolder(path, out);
}

// The inbox, created on the first file saved into it.
struct Inbox {
  std::string path;
  Folder folder;

  Status open() {
    if (folder.isOpen()) return Status();
    if (path.empty()) return openWorkingFolder(path, &folder);
    return openOrCreateFolder(path, &folder);
  }
};

// Sends the outbox file, or the claim an interrupted run left of it, and
// moves it into the sent folder.
Status uploadFile(const Settings& settings, const Folder& outbox, const Folder& sent,
                  const Pending& pending, FileOutcome* outcome) {
  const std::string& name = pending.name;
  if (!isUtf8(name)) return Status::error("name is not valid UTF-8");
  // The name in the sent folder is settled before anything is sent, so a
  // name that cannot be moved there is never delivered.
  std::string uuid;
  if (Status st = newUuid(&uuid); !st.ok()) return st;
  FileTransaction file;
  const std::string toName = name + "." + uuid;
  Status claimed = pending.claim.empty()
                       ? file.claimForMove(outbox, name, sent, toName)
                       : file.resumeClaim(outbox, pending.claim, name, sent, toName);
  if (!claimed.ok()) return claimed;
  outcome->bytes = file.size();

  UploadBody body;
  startUploadBody(file.fd(), file.size(), outbox.pathOf(name), &body);
  http::BodySource source = uploadSource(body);
  http::Request request = makeRequest("POST", settings.url, settings);
  request.body = &source;
  http::Response response;
  progress::begin(name);
  Status posted = http::sharedClient().send(request, &response);
  progress::end();
  // Every upload goes to the same URL.
  outcome->everyFile = failsEveryFile(response) || response.urlRefused;
  if (!posted.ok()) return posted;
  if (Status st = expect200(response, "upload failed"); !st.ok()) return st;
  // The server has the file now: it moves even when a stop was asked for
  // meanwhile, or the next run would deliver it again.
  return file.commit();
}

// Refused names logged in one run; a list of a million bad names would
// otherwise write hundreds of megabytes of log.
constexpr int kLoggedRefusals = 100;

// Every check a listed name must pass before any request is made for it.
// A name that fails is refused: neither fetched nor committed, left on the
// server. *relative gets its path below the inbox.
Status checkBeforeRequest(const ListedName& name, const Inbox& inbox,
                          const DownloadTargets& targets, std::string* relative) {
  if (Status st = checkNameLength(name); !st.ok()) return st;
  if (Status st = checkDownloadName(name.text, relative); !st.ok()) return st;
  if (isTemporaryName(baseName(*relative))) {
    return Status::error("refused file name " + name.text +
                         ": ferry keeps its temporary files under such names");
  }
  return targets.refusal(inbox.folder, name.text, *relative);
}

// relative: the name's path below the inbox, as checkBeforeRequest gave it.
Status downloadFile(const Settings& settings, Inbox& inbox, DownloadTargets& targets,
                    const std::string& fileName, const std::string& relative,
                    FileOutcome* outcome) {
  logger::info("Downloading file: " + fileName);
  const std::string filePath = joinPath(settings.inbox, relative);

  // The answer is decoded as it arrives, into a file nobody else sees; it
  // takes the name only once the whole value decoded and is on disk.
  Folder folder;
  FileTransaction file;
  Status writeError;
  auto ensureOpen = [&]() -> Status {
    if (file.fd() >= 0) return Status();
    Status st = inbox.open();
    if (st.ok()) st = openBelow(inbox.folder, dirName(relative), &folder);
    if (st.ok()) st = file.beginReplace(folder, baseName(relative), 0644);
    if (!st.ok()) writeError = st;
    return st;
  };
  FetchAnswerDecoder answer;
  std::string bytes;
  // libcurl hands the body over in small pieces; writing in larger batches
  // saves most of the system calls.
  auto flush = [&]() -> Status {
    Status st = file.write(bytes.data(), bytes.size());
    bytes.clear();
    if (!st.ok()) writeError = st;
    return st;
  };
  http::Request request = makeRequest("GET", fileUrl(settings, fileName), settings);
  request.sink = [&](const char* data, size_t size) -> Status {
    if (stopRequested()) return stoppedError();
    if (Status st = ensureOpen(); !st.ok()) return st;
    if (Status st = answer.feed(std::string_view(data, size), &bytes); !st.ok()) return st;
    return bytes.size() >= kWriteBatch ? flush() : Status();
  };
  request.unusedBytes = [&answer] { return answer.unused(); };

  http::Response response;
  progress::begin(fileName);
  Status st = http::sharedClient().send(request, &response);
  progress::end();
  outcome->everyFile = failsEveryFile(response);
  if (st.ok()) st = expect200(response, "download failed");
  if (st.ok()) st = answer.finish();
  if (st.ok()) st = ensureOpen();
  if (st.ok()) st = flush();
  if (st.ok() && stopRequested()) st = stoppedError();
  outcome->bytes = file.size();
  if (st.ok()) {
    st = file.commit();
    if (!st.ok()) writeError = st;
  }
  if (!writeError.ok()) {
    logger::error("Failed to write " + filePath + ": " + writeError.message());
    return writeError;
  }
  if (!st.ok()) return st;
  targets.saved(fileName, relative, folder);
  logger::info("File saved: " + filePath);
  return Status();
}

}  // namespace

Status createTestFiles(const Settings& settings) {
  logger::info("Create test files");
  http::Request request = makeRequest("GET", settings.url + "/test", settings);
  http::Response response;
  if (Status st = http::sharedClient().send(request, &response); !st.ok()) return st;
  if (Status st = expect200(response, "create test files failed"); !st.ok()) return st;
  logger::info("Create test files finished.");
  return Status();
}

Status uploadAll(const Settings& settings) {
  Folder outbox;
  std::vector<std::string> names;
  std::vector<std::string> claims;
  if (Status st = openFolder(settings.outbox, &outbox); !st.ok()) return st;
  // Without a sent folder nothing can be moved after sending, so nothing is
  // sent: every file reports why and stays.
  Folder sent;
  const Status sentOpened = openWorkingFolder(settings.sent, &sent);
  // Every file would be sent again by every run, under ever longer names.
  if (sentOpened.ok() && sameFolder(sent, outbox)) {
    return Status::error("the sent folder is the outbox");
  }
  if (Status st = listOutbox(outbox, &names, &claims); !st.ok()) return st;
  // Under the run lock no other ferry sends from here: every claim is a
  // leftover of a run that was killed.
  const std::vector<Pending> files = recoverClaims(outbox, claims, std::move(names));
  bool moved = false;
  size_t movedCount = 0;
  Status everyFile;
  for (const Pending& file : files) {
    if (stopRequested()) break;
    if (!file.claim.empty()) {
      logger::info("An interrupted run left an older " + outbox.pathOf(file.name) + " as " +
                   file.claim);
    }
    logger::info("Uploading " + outbox.pathOf(file.name));
    FileOutcome outcome;
    Status st =
        sentOpened.ok() ? uploadFile(settings, outbox, sent, file, &outcome) : sentOpened;
    // A file the stop interrupted is neither sent nor failed.
    if (st.ok() || !stopRequested()) {
      tally::countFile(tally::Action::Upload, st.ok(), outcome.bytes);
    }
    if (!st.ok()) {
      logger::error("Failed to upload " + file.name + ": " + st.message());
      // One cause, one line: the other files would wait out the same failure.
      if (outcome.everyFile) {
        everyFile = st;
        break;
      }
    } else {
      moved = true;
      ++movedCount;
    }
  }
  // Once per batch: after a power cut at most the last moves are undone,
  // and those files are sent again.
  if (moved) {
    for (const Folder* folder : {&sent, &outbox}) {
      if (Status st = folder->sync(); !st.ok()) logger::error("Upload error: " + st.message());
    }
  }
  if (stopRequested()) return stoppedError();
  if (!everyFile.ok()) return stoppedAction(everyFile, files.size() - movedCount);
  logger::info("Upload finished.");
  return Status();
}

Status downloadAll(const Settings& settings, const std::vector<std::string>& ownFiles) {
  // Under the run lock no other ferry writes here: what looks like ferry's
  // temporary file is a leftover of a run that was killed. A missing inbox
  // is created with the first file saved.
  Inbox inbox{settings.inbox, Folder()};
  if (openWorkingFolder(settings.inbox, &inbox.folder).ok()) {
    removeLeftoverTemporaries(inbox.folder);
  }

  std::string body;
  http::Request request = makeRequest("GET", settings.url, settings);
  request.sink = listCollector(&body);
  http::Response response;
  if (Status st = http::sharedClient().send(request, &response); !st.ok()) return st;
  if (Status st = expect200(response, "list download failed"); !st.ok()) return st;

  std::vector<ListedName> files;
  if (Status st = decodeFileList(body, &files); !st.ok()) return st;
  body = std::string();

  DownloadTargets targets(settings, ownFiles);
  size_t committedCount = 0;  // the rest stays on the server for the next run
  Status everyFile;
  int refused = 0;
  for (const ListedName& listed : files) {
    if (stopRequested()) break;
    const std::string& fname = listed.text;
    std::string relative;
    if (Status st = checkBeforeRequest(listed, inbox, targets, &relative); !st.ok()) {
      tally::countFile(tally::Action::Download, false, 0);
      if (++refused <= kLoggedRefusals) {
        logger::info("Downloading file: " + shownName(listed));
        logger::error("Failed to download " + shownName(listed) + ": " + st.message());
      }
      continue;
    }
    FileOutcome outcome;
    Status st = downloadFile(settings, inbox, targets, fname, relative, &outcome);
    if (st.ok() || !stopRequested()) {
      tally::countFile(tally::Action::Download, st.ok(), outcome.bytes);
    }
    if (!st.ok()) {
      logger::error("Failed to download " + fname + ": " + st.message());
      if (!outcome.everyFile) continue;
      everyFile = st;
      break;
    }
    // A saved file stays saved; its commit waits for the next run.
    if (stopRequested()) break;
    http::Response response;
    if (Status st = deleteFile(settings, fname, &response); !st.ok()) {
      logger::error("Failed to delete " + fname + " after download: " + st.message());
      if (failsEveryFile(response)) {
        everyFile = st;
        break;
      }
      continue;
    }
    ++committedCount;
  }
  if (refused > kLoggedRefusals) {
    logger::error(std::to_string(refused - kLoggedRefusals) + " more refused names not logged");
  }
  if (stopRequested()) return stoppedError();
  if (!everyFile.ok()) return stoppedAction(everyFile, files.size() - committedCount);
  logger::info("Download finished.");
  return Status();
}

Status deleteFile(const Settings& settings, const std::string& fileName,
                  http::Response* response) {
  logger::info("Committing download of file: " + fileName);
  http::Request request = makeRequest("DELETE", fileUrl(settings, fileName), settings);
  if (Status st = http::sharedClient().send(request, response); !st.ok()) return st;
  return expect200(*response, "deleting failed");
}
