#include "transfer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "answers.h"
#include "files.h"
#include "http.h"
#include "logger/log.h"
#include "paths.h"
#include "stdlog.h"
#include "upload_body.h"
#include "url.h"
#include "uuid.h"

namespace {

constexpr size_t kWriteBatch = 1 << 20;

// A status other than 200 fails the request with the given text.
Status expect200(const http::Response& response, const char* failure) {
  if (response.code == 200) return Status();
  return Status::Error(std::string(failure) + ": " + response.status);
}

std::string fileUrl(const Settings& settings, const std::string& name) {
  return nameUrl(settings.URL, name);
}

http::Request makeRequest(const char* method, std::string url, const Settings& settings) {
  http::Request request;
  request.method = method;
  request.url = std::move(url);
  request.apiKey = settings.ApiKey;
  return request;
}

// The outbox's entries that are not folders, sorted by the bytes of their
// names. Links are not followed: a link to a folder is kept, and fails
// later as a file.
Status listOutbox(const std::string& outbox, std::vector<std::string>* names) {
  DIR* dir = ::opendir(outbox.c_str());
  if (dir == nullptr) return SystemError("open", outbox, errno);
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isFolder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      isFolder = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                 S_ISDIR(st.st_mode);
    }
    if (!isFolder) names->push_back(std::move(name));
    errno = 0;
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return SystemError("readdir", outbox, err);
  std::sort(names->begin(), names->end());
  return Status();
}

// The file is already on the server; without a secure UUID there is no safe
// name in the sent folder, and ferry must not make up a weaker one.
std::string sentNameOrExit(const std::string& name) {
  std::string uuid;
  if (Status st = newUuid(&uuid); !st.ok()) {
    stdlog("Cannot create a UUID for " + name + ": " + st.message());
    std::exit(1);
  }
  return name + "." + uuid;
}

}  // namespace

Status createTestFiles(const Settings& settings) {
  logger::Info("Create test files");
  http::Request request = makeRequest("GET", settings.URL + "/test", settings);
  http::Response response;
  if (Status st = http::sharedClient().send(request, &response); !st.ok()) return st;
  if (Status st = expect200(response, "create test files failed"); !st.ok()) return st;
  logger::Info("Create test files finished.");
  return Status();
}

Status uploadAll(const Settings& settings) {
  std::vector<std::string> names;
  if (Status st = listOutbox(settings.Outbox, &names); !st.ok()) return st;
  for (const std::string& name : names) {
    std::string filePath = joinPath(settings.Outbox, name);
    logger::Info("Uploading " + filePath);
    if (Status st = uploadFile(settings, filePath); !st.ok()) {
      logger::Error("Failed to upload " + name + ": " + st.message());
    }
  }
  logger::Info("Upload finished.");
  return Status();
}

Status uploadFile(const Settings& settings, const std::string& path) {
  UploadBody body;
  if (Status st = openUploadBody(path, &body); !st.ok()) return st;

  http::BodySource source = uploadSource(body);
  http::Request request = makeRequest("POST", settings.URL, settings);
  request.body = &source;
  http::Response response;
  if (Status st = http::sharedClient().send(request, &response); !st.ok()) return st;
  if (Status st = expect200(response, "upload failed"); !st.ok()) return st;
  // A file still being written must not be moved: the server has only part
  // of it. It stays in the outbox and goes again next run.
  if (Status st = checkUnchanged(body); !st.ok()) return st;

  std::string sentPath = joinPath(settings.Sent, sentNameOrExit(body.name));
  if (::rename(path.c_str(), sentPath.c_str()) != 0) {
    return SystemError2("rename", path, sentPath, errno);
  }
  return Status();
}

Status downloadAll(const Settings& settings) {
  std::string body;
  http::Request request = makeRequest("GET", settings.URL, settings);
  request.sink = listCollector(&body);
  http::Response response;
  if (Status st = http::sharedClient().send(request, &response); !st.ok()) return st;
  if (Status st = expect200(response, "list download failed"); !st.ok()) return st;

  std::vector<std::string> files;
  if (Status st = decodeFileList(body, &files); !st.ok()) return st;
  body = std::string();

  for (const std::string& fname : files) {
    if (Status st = downloadFile(settings, fname); !st.ok()) {
      logger::Error("Failed to download " + fname + ": " + st.message());
      continue;
    }
    if (Status st = deleteFile(settings, fname); !st.ok()) {
      logger::Error("Failed to delete " + fname + " after download: " + st.message());
    }
  }
  logger::Info("Download finished.");
  return Status();
}

Status downloadFile(const Settings& settings, const std::string& fileName) {
  logger::Info("Downloading file: " + fileName);
  std::string relative;
  if (Status st = checkDownloadName(fileName, &relative); !st.ok()) return st;
  const std::string filePath = joinPath(settings.Inbox, relative);

  // The answer is decoded as it arrives, into a hidden file beside the
  // target; the target is only replaced once the whole value decoded.
  PendingFile pending;
  Status writeError;
  auto ensureOpen = [&]() -> Status {
    if (pending.fd >= 0) return Status();
    // A folder that cannot be made shows as the failure to create the file.
    (void)mkdirAll(dirName(filePath), 0777);
    Status st = beginReplace(filePath, &pending);
    if (!st.ok()) writeError = st;
    return st;
  };
  FetchAnswerDecoder answer;
  std::string bytes;
  // libcurl hands the body over in small pieces; writing in larger batches
  // saves most of the system calls.
  auto flush = [&]() -> Status {
    Status st = writeAll(pending, bytes.data(), bytes.size());
    bytes.clear();
    if (!st.ok()) writeError = st;
    return st;
  };
  http::Request request = makeRequest("GET", fileUrl(settings, fileName), settings);
  request.sink = [&](const char* data, size_t size) -> Status {
    if (Status st = ensureOpen(); !st.ok()) return st;
    if (Status st = answer.feed(std::string_view(data, size), &bytes); !st.ok()) return st;
    return bytes.size() >= kWriteBatch ? flush() : Status();
  };

  http::Response response;
  Status st = http::sharedClient().send(request, &response);
  if (st.ok()) st = expect200(response, "download failed");
  if (st.ok()) st = answer.finish();
  if (st.ok()) st = ensureOpen();
  if (st.ok()) st = flush();
  if (st.ok()) {
    st = commitReplace(pending, std::nullopt);
    if (!st.ok()) writeError = st;
  }
  if (!writeError.ok()) {
    logger::Error("Failed to write " + filePath + ": " + writeError.message());
    return writeError;
  }
  if (!st.ok()) return st;
  logger::Info("File saved: " + filePath);
  return Status();
}

Status deleteFile(const Settings& settings, const std::string& fileName) {
  logger::Info("Committing download of file: " + fileName);
  http::Request request = makeRequest("DELETE", fileUrl(settings, fileName), settings);
  http::Response response;
  if (Status st = http::sharedClient().send(request, &response); !st.ok()) return st;
  return expect200(response, "deleting failed");
}
