// The durable reference of scripts/bench: what a careful client must do at
// the least to fetch and commit every file, without ferry's decoding. Over
// one reused connection it gets the list, then for each file in turn: gets
// the answer into a temporary file, syncs it, renames it over the target,
// syncs the folder, and only then sends the DELETE.
//
// It writes as many bytes as the decoded file has (the first three quarters
// of what arrives), so its disk work is ferry's while it spends no CPU on
// base64; in batches of 1 MiB, and it starts writing back each 8 MiB as
// soon as they are written, so the final sync waits for little.
//
//   durable-fetch URL KEY INBOX
#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "exchange/answers.h"

namespace {

constexpr size_t kBatch = 1 << 20;
constexpr uint64_t kWriteBack = 8 << 20;

struct Target {
  int fd = -1;
  uint64_t received = 0;
  uint64_t due = 0;  // bytes to write: three quarters of those received
  uint64_t written = 0;
  uint64_t writingBack = 0;  // write-back started up to here
  std::string batch;
  bool failed = false;
};

bool writeBatch(Target& t) {
  const char* p = t.batch.data();
  size_t left = t.batch.size();
  while (left > 0) {
    ssize_t w = ::write(t.fd, p, left);
    if (w <= 0) return false;
    p += w;
    left -= static_cast<size_t>(w);
  }
  t.written += t.batch.size();
  t.batch.clear();
  while (t.written - t.writingBack >= kWriteBack) {
    ::sync_file_range(t.fd, static_cast<off_t>(t.writingBack), kWriteBack, SYNC_FILE_RANGE_WRITE);
    t.writingBack += kWriteBack;
    // The range before the one just started is on its way or done: wait
    // for it and drop it from the page cache.
    if (t.writingBack >= 2 * kWriteBack) {
      off_t older = static_cast<off_t>(t.writingBack - 2 * kWriteBack);
      ::sync_file_range(
          t.fd, older, kWriteBack,
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      ::posix_fadvise(t.fd, older, kWriteBack, POSIX_FADV_DONTNEED);
    }
  }
  return true;
}

size_t onList(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

size_t onFile(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Target*>(self);
  size_t n = size * count;
  t->received += n;
  uint64_t due = t->received / 4 * 3;
  t->batch.append(data, static_cast<size_t>(due - t->due));
  t->due = due;
  if (t->batch.size() >= kBatch && !writeBatch(*t)) {
    t->failed = true;
    return 0;
  }
  return n;
}

bool perform(CURL* curl, const std::string& url, const char* method) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  long code = 0;
  if (curl_easy_perform(curl) != CURLE_OK) return false;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  return code == 200;
}

bool fail(const std::string& what) {
  std::fprintf(stderr, "durable-fetch: %s\n", what.c_str());
  return false;
}

bool fetchOne(CURL* curl, const std::string& url, int dir, const std::string& name) {
  const std::string temp = "." + name + ".tmp";
  Target t;
  t.fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (t.fd < 0) return fail("cannot create " + temp);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onFile);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  bool ok =
      perform(curl, url + "/" + name, nullptr) && !t.failed && writeBatch(t) && ::fsync(t.fd) == 0;
  ::close(t.fd);
  if (!ok) return fail("cannot fetch " + name);
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0 || ::fsync(dir) != 0) {
    return fail("cannot save " + name);
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onList);
  std::string ignored;
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ignored);
  if (!perform(curl, url + "/" + name, "DELETE")) return fail("cannot commit " + name);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fail("usage: durable-fetch URL KEY INBOX");
    return 2;
  }
  const std::string url = argv[1];
  const std::string auth = std::string("Authorization: Bearer ") + argv[2];
  int dir = ::open(argv[3], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    fail(std::string("cannot open ") + argv[3]);
    return 1;
  }

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
  std::string list;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onList);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &list);
  ListedNames names;
  ListAnswerDecoder decoder(&names);
  if (!perform(curl, url, nullptr) || !decoder.feed(list).ok() || !decoder.finish().ok()) {
    fail("cannot get the list");
    return 1;
  }
  int status = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!fetchOne(curl, url, dir, std::string(names.text(i)))) status = 1;
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  ::close(dir);
  return status;
}
