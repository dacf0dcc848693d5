// The fault bench's bookkeeping: files staged under a hidden name and
// renamed so no reader sees one half written, each version fingerprinted by
// size and SHA-256 so that a doubled, lost or mixed-up delivery shows, and
// the watcher that holds every final name in the inbox to a complete file
// while ferry runs.
#include "fault_bench.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>

#ifndef FERRY_BINARY
#error "FERRY_BINARY must name the ferry binary under test"
#endif

namespace fs = std::filesystem;

namespace testing_support {

namespace {

using namespace std::chrono_literals;

// A sent file's name is the outbox name, a dot and a version 4 UUID in lower case. The first group
// gives back the outbox name: for "a.txt." followed by the UUID it is "a.txt". The settling
// methods use it to match sent files to their entries.
const std::regex kSentName(
    R"((.+)\.[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
const std::regex kLogName(R"(\d{4}-\d\d-\d\d\.log)");

// Written under a hidden name and renamed, so a reader never sees it half
// written.
void writeWhole(const std::string& path, const std::string& bytes) {
  // The hidden file sits in the target's own folder, so the rename stays within one file system
  // and is atomic. Its name is fixed, so two writers must not work in the same folder at once.
  fs::create_directories(fs::path(path).parent_path());
  std::string temp = fs::path(path).parent_path() / ".bench-writing";
  writeFile(temp, bytes);
  fs::rename(temp, path);
}

// Tells one state of a file from another without comparing bytes: a file renamed into place brings
// another inode, and a write in place moves the times. watchOnce uses it to report a bad state
// only once.
std::string identityOf(const struct stat& st) {
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
         std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_nsec);
}

// The end of a run's output, indented under a problem.
std::string lastLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string text;
  // The size is tested before subtracting because size_t would wrap below zero: 6 lines start at
  // index 2, and 3 lines start at 0.
  for (size_t i = lines.size() > 4 ? lines.size() - 4 : 0; i < lines.size(); ++i)
    text += "\n    " + lines[i];
  return text;
}

// Uses lstat, so a symlink counts as present even when its target is gone. An lstat error of
// whatever kind reads as absent.
bool present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string ferryBinary() {
  const char* other = std::getenv("FERRY_FAULT_BINARY");
  // An empty variable counts as unset, so the binary named at build time is used then too.
  return other != nullptr && *other != '\0' ? other : FERRY_BINARY;
}

// Draws one 64-bit word for each 8 bytes and spends it lowest byte first. A size of 10 takes two
// words, the second giving only 2 bytes. The same generator state and size give the same bytes, so
// a seed repeats the contents.
std::string randomBytes(std::mt19937_64& rng, uint64_t size) {
  std::string bytes(size, '\0');
  for (uint64_t i = 0; i < size; i += 8) {
    uint64_t word = rng();
    for (uint64_t j = i; j < size && j < i + 8; ++j, word >>= 8) {
      bytes[j] = static_cast<char>(word & 0xff);
    }
  }
  return bytes;
}

// The received folder holds subfolders, and the name is looked for directly inside each of them.
// One hit is enough; how often a file arrived is counted by countDeliveries.
bool receivedIn(const std::string& received, const std::string& name) {
  for (const std::string& folder : listDir(received))
    if (present(received + "/" + folder + "/" + name)) return true;
  return false;
}

Fingerprint fingerprint(const std::string& bytes) {
  Fingerprint print;
  print.size = bytes.size();
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), print.sha256.data(), &length, EVP_sha256(), nullptr);
  return print;
}

// Returns true only for a regular file read to its end. If the open fails, *print is left as the
// caller passed it; if a later step fails, it may hold the size of the part read so far, so use it
// only after a true result.
bool fingerprintFile(const std::string& path, Fingerprint* print, std::string* identity) {
  // O_NOFOLLOW makes a symlink at the path fail to open instead of having its target hashed.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Taken from the open descriptor, so the identity belongs to the very file whose bytes are read
  // below, even if the name is given to another file meanwhile.
  if (ok && identity != nullptr) *identity = identityOf(st);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ok = ok && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  *print = Fingerprint();
  std::vector<char> buf(1 << 20);
  while (ok) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    // An error clears ok so that the digest is not finished; end of file leaves ok set and only
    // ends the loop.
    if (n < 0) ok = false;
    if (n <= 0) break;
    print->size += static_cast<uint64_t>(n);
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(n));
  }
  unsigned int length = 0;
  if (ok) EVP_DigestFinal_ex(ctx, print->sha256.data(), &length);
  EVP_MD_CTX_free(ctx);
  ::close(fd);
  return ok;
}

// The producer has its own generator, seeded one higher, because it draws on its own thread while
// the test draws from rng_. Sharing one would be a data race and would make the contents depend on
// timing.
FaultBench::FaultBench(uint64_t seed, const std::vector<std::string>& serverArgs)
    : seed_(seed), rng_(seed), producerRng_(seed + 1) {
  for (const char* folder : {"work/outbox", "work/sent", "staging", "received", "consumed", "runs"})
    fs::create_directories(root_ / folder);
  std::vector<std::string> args = {"--received", root_ / "received"};
  args.insert(args.end(), serverArgs.begin(), serverArgs.end());
  // The server comes up before the configuration is written, since that needs the server's URL.
  server_ = std::make_unique<ExchangeServer>(root_ / "server", "fault-key", args);
  writeConfig(work(), server_->url(), "fault-key");
  // Started last, because the loop reads members that the lines above set up. It checks nothing
  // until start() sets watching_.
  watcher_ = std::thread([this] { watchLoop(); });
}

FaultBench::~FaultBench() {
  // The producer is joined first, as it still uses the outbox, the entries and the mutex.
  stopProducer();
  {
    // The lock must be released before the join below: the watcher needs the mutex to see
    // stopping_, so joining while holding it would hang.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  watcher_.join();
}

// The caller must hold mutex_, because the watcher thread adds problems too. It raises the given
// counter by exactly one; callers that need a larger step change the counter themselves.
void FaultBench::problem(int* count, const std::string& text) {
  ++*count;
  problems_.push_back(text);
}

// Only prepares the file: the version is not registered until the file is moved into the outbox.
// The running number in the path lets one name be staged several times without the files
// colliding.
FaultBench::Staged FaultBench::stage(const std::string& name, uint64_t size) {
  std::string bytes = randomBytes(rng_, size);
  Staged file{name, root_ / ("staging/" + std::to_string(++staged_)), fingerprint(bytes)};
  writeFile(file.path, bytes);
  return file;
}

void FaultBench::moveIntoOutbox(const Staged& file) {
  // Registered before the rename, because ferry may take and send the file the moment it appears.
  // Passing no delivery kind leaves the name under the stricter rules of settleOutbox, unless it
  // was raced before.
  addVersion(file.name, file.print, std::nullopt);
  fs::rename(file.path, work() + "/outbox/" + file.name);
}

void FaultBench::replaceInOutbox(const Staged& file) {
  // Marks the name as raced, so settleRaced judges it and a version replaced before ferry took it
  // is not counted as lost.
  addVersion(file.name, file.print, Delivery::Move);
  const std::string target = work() + "/outbox/" + file.name;
  if (::renameat2(AT_FDCWD, file.path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return;  // ferry had claimed the old version already
  }
  // Swapped rather than renamed over, so that what held the name can be
  // looked at: ferry may have opened a file it has not claimed yet, and that
  // version the producer replaced before ferry took it.
  if (::renameat2(AT_FDCWD, file.path.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    ADD_FAILURE() << "cannot move " << file.path << " into the outbox";
    return;
  }
  // After the swap the staging path holds the old file. Its bytes tell which version was
  // displaced, and then it can go.
  Fingerprint print;
  if (fingerprintFile(file.path, &print, nullptr)) markDisplaced(file.name, print);
  ::unlink(file.path.c_str());
}

void FaultBench::putOnServer(const std::string& name, uint64_t size) {
  std::string bytes = randomBytes(rng_, size);
  // On the server first: the watcher takes a registered name missing there
  // for one that was committed.
  writeWhole(outgoing() + "/" + name, bytes);
  std::lock_guard<std::mutex> lock(mutex_);
  ServerEntry& entry = served_[name];
  entry.versions.push_back(fingerprint(bytes));
  // A name put on the server again starts a new round: its deletion must be seen and checked
  // afresh, and settle judges it again. Earlier versions stay in the list, so watchOnce still
  // accepts an older complete copy in the inbox.
  entry.settled = entry.consumed = entry.sawDeleted = false;
  entry.checked.clear();
  ++counts_.files;
}

void FaultBench::consume(const std::string& name) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // From here settleServer looks for the file under consumed/, and findLeftovers reports it if
    // it turns up in the inbox again.
    served_[name].consumed = true;
  }
  std::string to = root_ / ("consumed/" + name);
  // The name may contain folders, so the parents are made here.
  fs::create_directories(fs::path(to).parent_path());
  // The inbox may be another file system.
  fs::copy_file(inbox() + "/" + name, to, fs::copy_options::overwrite_existing);
  fs::remove(inbox() + "/" + name);
}

void FaultBench::startProducer(const std::map<std::string, uint64_t>& names, Delivery how,
                               int count) {
  // A producer still at work is waited for first: assigning to a thread that is still joinable
  // would end the program.
  stopProducer();
  // These run on the calling thread, which may use producerRng_ because no producer is running
  // now. They count as files but not as deliveries.
  for (const auto& [name, size] : names) deliverOne(name, size, how);  // the first versions
  // Set before the thread starts, so producing() cannot answer false between this call and the
  // first delivery.
  producing_ = true;
  producer_ = std::thread([this, names, how, count] { produce(names, how, count); });
}

// Turns false after the last delivery, while the thread may still need joining by stopProducer.
bool FaultBench::producing() { return producing_; }

void FaultBench::stopProducer() {
  // Does not cut the producer short: it waits until all the deliveries asked for are done.
  if (producer_.joinable()) producer_.join();
}

// Works on its own copies of the arguments. The map must not be empty when count is above zero,
// since a name is drawn from index 0 to size - 1.
void FaultBench::produce(std::map<std::string, uint64_t> names, Delivery how, int count) {
  std::vector<std::pair<std::string, uint64_t>> list(names.begin(), names.end());
  for (int i = 0; i < count; ++i) {
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(1000, 5000)(producerRng_)));
    const auto& [name, size] =
        list[std::uniform_int_distribution<size_t>(0, list.size() - 1)(producerRng_)];
    deliverOne(name, size, how);
    // Taken only after deliverOne returns, because that method locks the same mutex through
    // addVersion and markWritten.
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_.deliveries;
  }
  producing_ = false;
}

// Returns the index of the new version. The four lists grow together, so one index fits versions,
// deliveries, displaced and late alike. A name once raced stays raced, and how holds the kind of
// its latest raced delivery.
size_t FaultBench::addVersion(const std::string& name, const Fingerprint& print,
                              std::optional<Delivery> racedBy) {
  std::lock_guard<std::mutex> lock(mutex_);
  OutboxEntry& entry = outbox_[name];
  if (racedBy) {
    entry.raced = true;
    entry.how = *racedBy;
  }
  entry.versions.push_back(print);
  entry.deliveries.push_back(0);
  entry.displaced.push_back(false);
  entry.late.push_back(false);
  // A new version reopens a name that settle had already judged.
  entry.settled = false;
  ++counts_.files;
  return entry.versions.size() - 1;
}

// The producer alone writes the outbox's files, so a file holds the version
// last written into it; a rewrite in place displaces that one.
void FaultBench::markWritten(const std::string& name, size_t version, ino_t ino, bool rewritten,
                             bool late) {
  // Example: version 0 is moved in as inode 7, then version 1 is written into that file.
  // written_[7] names version 0, so version 0 is marked displaced, and the entry then names
  // version 1. Without a rewrite the old record is just overwritten, since an inode number can be
  // used again for a new file.
  std::lock_guard<std::mutex> lock(mutex_);
  OutboxEntry& entry = outbox_[name];
  auto old = written_.find(ino);
  if (rewritten && old != written_.end() && old->second.first == name &&
      !entry.displaced[old->second.second]) {
    entry.displaced[old->second.second] = true;
    ++counts_.displaced;
  }
  written_[ino] = {name, version};
  // A late version went into a file that had already left its name, so settleRaced excuses it both
  // for not reaching the server and for lying in the sent folder without having been received.
  if (late) {
    entry.late[version] = true;
    ++counts_.lateWrites;
  }
}

// The file at path is what a delivery replaced: the version it holds never
// reaches the server through ferry, by the producer's own doing.
void FaultBench::markDisplaced(const std::string& name, const Fingerprint& print) {
  std::lock_guard<std::mutex> lock(mutex_);
  OutboxEntry& entry = outbox_[name];
  // Searches from the newest version back, with v-- > 0 stopping the unsigned index at zero: 3
  // versions are tried as 2, 1, 0. Only one version is marked per call, and bytes that match none
  // are passed over.
  for (size_t v = entry.versions.size(); v-- > 0;) {
    if (entry.versions[v] == print && !entry.displaced[v]) {
      entry.displaced[v] = true;
      ++counts_.displaced;
      return;
    }
  }
}

// A move swaps the new version with whatever holds the name, so that the
// old one can be looked at afterwards. A rewrite does what cp does: opens
// the file, truncating it, and writes.
void FaultBench::deliverOne(const std::string& name, uint64_t size, Delivery how) {
  const std::string bytes = randomBytes(producerRng_, size);
  const std::string target = work() + "/outbox/" + name;
  const std::string staged = root_ / ("staging/race-" + name);
  // Registered once, before the loop puts the bytes anywhere, so whatever ferry picks up is
  // already a known version. Further turns of the loop retry the same version.
  const size_t version = addVersion(name, fingerprint(bytes), how);
  for (;;) {
    if (how == Delivery::RewriteInPlace) {
      // There is no O_CREAT, so this fails when ferry has taken the name. The version then goes in
      // as a new file below.
      int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd >= 0) {
        struct stat mine {};
        ::fstat(fd, &mine);
        if (::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
          ADD_FAILURE() << "cannot rewrite " << target;
        // Still under its name, or claimed by ferry between open and write.
        struct stat now {};
        // Compares the name's present inode with the one written to. A missing name or another
        // inode means the bytes went into a file that was no longer in the outbox under this name.
        const bool late = ::stat(target.c_str(), &now) != 0 || now.st_ino != mine.st_ino;
        markWritten(name, version, mine.st_ino, true, late);
        ::close(fd);
        return;
      }
    }
    // The staged file is written again on each turn; a failed rename left the earlier one in
    // place.
    writeFile(staged, bytes);
    struct stat fresh {};
    ::stat(staged.c_str(), &fresh);
    // Succeeds only while the name is free. The inode was read before this, because ferry may move
    // the file away as soon as it is visible.
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      markWritten(name, version, fresh.st_ino, false, false);
      return;
    }
    // Swapping needs a file under the name. For a rewrite this step is skipped, and the next turn
    // opens the file that took the name.
    if (how == Delivery::Move &&
        ::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      markWritten(name, version, fresh.st_ino, false, false);
      Fingerprint print;
      if (fingerprintFile(staged, &print, nullptr)) markDisplaced(name, print);
      ::unlink(staged.c_str());
      return;
    }
    // The name came or went in between: ferry claimed the old version or
    // put one back. Look again.
  }
}

FerryRun FaultBench::start(const std::vector<std::string>& args,
                           const std::vector<std::string>& env) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Switched on before the process exists, so no part of the run goes unwatched. It stays on
    // between runs until settle turns it off.
    watching_ = true;
  }
  FerryRun run;
  run.started = std::chrono::steady_clock::now();
  run.process = std::make_unique<BackgroundRun>(ferryBinary(), args, work(), env);
  return run;
}

// Polls the output, so the time returned is when the transfer line was seen, up to a poll later
// than it was written. Gives nothing when the run ends before a poll sees the line, or after 60
// seconds.
std::optional<std::chrono::steady_clock::time_point> FaultBench::firstTransfer(FerryRun& run) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (run.running() && std::chrono::steady_clock::now() < deadline) {
    const std::string out = run.output();
    if (out.find("Uploading ") != std::string::npos ||
        out.find("Downloading file: ") != std::string::npos)
      return std::chrono::steady_clock::now();
    std::this_thread::sleep_for(200us);
  }
  return std::nullopt;
}

bool FaultBench::interruptAt(FerryRun& run, std::chrono::steady_clock::time_point when, int sig) {
  std::this_thread::sleep_until(when);
  // A run that ended before its moment was not interrupted, and nothing is counted.
  if (!run.running()) return false;
  ::kill(run.pid(), sig);
  const RunResult& result = run.wait(20);
  // Only a run that died of this very signal counts. One that finished in spite of it, or exited
  // with a status, returns false.
  if (result.signal != sig) return false;
  const std::string& out = result.out;
  const bool begun = out.find("Uploading ") != std::string::npos ||
                     out.find("Downloading file: ") != std::string::npos;
  // Counts only runs whose output shows a start and no finish at all. A run that completed one
  // file and was hit during the second is not counted as midway.
  const bool midway = begun && out.find(" finished.") == std::string::npos;
  std::lock_guard<std::mutex> lock(mutex_);
  // A run killed by SIGKILL cannot print anything more, so the check for the stop message below
  // leaves it out.
  ++(sig == SIGKILL ? counts_.kills : counts_.stops);
  if (midway) ++counts_.midway;
  if (midway && sig != SIGKILL && out.find("Stopped by ") == std::string::npos)
    problem(&counts_.failedRuns, "a run stopped mid-transfer did not say so:" + lastLines(out));
  return true;
}

// Finds the upload a killed run had begun last and not reported as finished. The server may have
// accepted that file without ferry knowing, so settleOutbox allows one extra delivery for each
// such kill.
void FaultBench::noteKilledUpload(const FerryRun& run) {
  const std::string out = run.output();
  size_t at = out.rfind("Uploading ");
  if (at == std::string::npos || out.find("Upload finished.", at) != std::string::npos) return;
  size_t end = out.find('\n', at);
  if (end == std::string::npos) end = out.size();
  std::string path = out.substr(at, end - at);
  // Takes what follows the last slash of the line, so one ending in "outbox/a.bin" gives "a.bin".
  // Without a slash, npos + 1 is 0 and the whole line is taken, which then matches an entry only
  // if it equals a name.
  std::string name = path.substr(path.rfind('/') + 1);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = outbox_.find(name);
  if (it != outbox_.end()) ++it->second.killsInFlight;
}

bool FaultBench::received(const std::string& name) { return receivedIn(root_ / "received", name); }

// Work is left while the outbox holds anything but folders, or an unsettled file is still on the
// server. Takes the mutex itself, so the caller must not hold it.
bool FaultBench::workLeft() {
  for (const auto& entry : fs::directory_iterator(work() + "/outbox"))
    if (!entry.is_directory()) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [name, entry] : served_)
    if (!entry.settled && present(outgoing() + "/" + name)) return true;
  return false;
}

// Runs ferry at least once and at most three times, and returns how many runs it took. A failed
// run is recorded as a problem but does not end the loop.
int FaultBench::runToCompletion(const std::vector<std::string>& args) {
  int runs = 0;
  do {
    FerryRun run = start(args);
    ++runs;
    const RunResult& result = run.wait();
    if (result.status != 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      problem(&counts_.failedRuns, "a run to completion ended with status " +
                                       std::to_string(result.status) + ", signal " +
                                       std::to_string(result.signal) + ":" + lastLines(result.out));
    }
  } while (runs < 3 && workLeft());
  return runs;
}

void FaultBench::watchLoop() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      // The check runs under the lock, so putOnServer and settle cannot change the entries halfway
      // through it.
      if (watching_) watchOnce();
    }
    std::this_thread::sleep_for(1ms);
  }
}

// The server's copy is looked at before the inbox: a file deleted there
// earlier must already be whole in the inbox now.
void FaultBench::watchOnce() {
  for (auto& [name, entry] : served_) {
    if (entry.settled) continue;
    const bool deleted = !present(outgoing() + "/" + name);
    Fingerprint print;
    std::string identity;
    const bool saved = fingerprintFile(inbox() + "/" + name, &print, &identity);
    // Judged once for each time the file is put on the server, at the first pass that finds it
    // gone. Here only the last version will do, while the check further down accepts an earlier
    // one too.
    if (deleted && !entry.sawDeleted) {
      entry.sawDeleted = true;
      if (!saved || !(print == entry.versions.back()))
        problem(&counts_.deletedEarly,
                name + ": deleted on the server while the inbox did not hold it whole");
    }
    // This state of the file was already found complete. A rewrite or a replacement changes the
    // identity and brings the comparison back.
    if (!saved || identity == entry.checked) continue;
    bool known = false;
    for (const Fingerprint& v : entry.versions) known = known || v == print;
    if (known) {
      entry.checked = identity;
    } else if (partialSeen_.insert(name + " " + identity).second) {
      problem(&counts_.partial, name + ": the final name held " + std::to_string(print.size) +
                                    " bytes that are no version of the file");
    }
  }
}

void FaultBench::settle() {
  // Held to the end, so neither the watcher nor the producer can change an entry while it is
  // judged. The methods called from here rely on it and do not lock.
  std::lock_guard<std::mutex> lock(mutex_);
  // One last look catches what changed since the watcher's latest pass, before watching is turned
  // off.
  watchOnce();
  watching_ = false;
  // Must come before the outbox entries are judged, since both settling methods compare against
  // the delivery counts.
  countDeliveries();
  for (auto& [name, entry] : outbox_) {
    if (entry.settled) continue;
    if (entry.raced) {
      settleRaced(name, entry);
    } else {
      settleOutbox(name, entry);
    }
  }
  for (auto& [name, entry] : served_)
    if (!entry.settled) settleServer(name, entry);
  findLeftovers();
}

// Every upload the server accepted, as its own copy.
void FaultBench::countDeliveries() {
  for (const std::string& folder : listDir(root_ / "received")) {
    // Each folder is counted once, even when settle is called several times in a test.
    if (!receivedSeen_.insert(folder).second) continue;
    for (const std::string& name : listDir(root_ / ("received/" + folder))) {
      Fingerprint print;
      fingerprintFile(root_ / ("received/" + folder + "/" + name), &print, nullptr);
      auto it = outbox_.find(name);
      size_t version = 0;
      // Stops at the first version with the same fingerprint, or at the size of the list when none
      // matches. A name never put in the outbox leaves the loop at once and is reported as
      // corrupted below.
      while (it != outbox_.end() && version < it->second.versions.size() &&
             !(it->second.versions[version] == print))
        ++version;
      if (it != outbox_.end() && version == it->second.versions.size() && it->second.raced &&
          it->second.how == Delivery::RewriteInPlace) {
        ++counts_.torn;  // read while the producer rewrote it: it must not count as sent
      } else if (it == outbox_.end() || version == it->second.versions.size()) {
        problem(&counts_.corrupted, "the server received " + name + " with " +
                                        std::to_string(print.size) +
                                        " bytes that are no version of it");
      } else {
        ++it->second.deliveries[version];
      }
    }
  }
}

// Judges a name that was never raced. It must have left the outbox, lie in the sent folder exactly
// once with the bytes of its last version, and have reached the server.
void FaultBench::settleOutbox(const std::string& name, OutboxEntry& entry) {
  entry.settled = true;
  if (present(work() + "/outbox/" + name)) {
    problem(&counts_.unfinished, name + ": still in the outbox");
    return;
  }
  int moved = 0;
  for (const std::string& sent : listDir(work() + "/sent")) {
    std::smatch m;
    if (!std::regex_match(sent, m, kSentName) || m[1] != name) continue;
    ++moved;
    Fingerprint print;
    fingerprintFile(work() + "/sent/" + sent, &print, nullptr);
    if (!(print == entry.versions.back()))
      problem(&counts_.corrupted, "sent/" + sent + " is not the last version put in the outbox");
  }
  if (moved == 0) problem(&counts_.losses, name + ": not in the sent folder");
  if (moved > 1) {
    // The counter gets each surplus copy, while problem() adds one line for the name: 3 copies
    // give 2 duplicates and 1 unexplained.
    counts_.duplicates += moved - 1;
    problem(&counts_.unexplained,
            name + ": moved into the sent folder " + std::to_string(moved) + " times");
  }
  if (entry.deliveries.back() == 0)
    problem(&counts_.losses, name + ": its last version never reached the server");
  int extra = 0;
  // Deliveries of 1 and 3 make 2 extra. With one kill noted during an upload, 2 duplicates are
  // counted but only 1 is unexplained.
  for (int n : entry.deliveries) extra += n > 1 ? n - 1 : 0;
  counts_.duplicates += extra;
  // The counter rises by more than one here, so the text is added directly and not through
  // problem().
  if (extra > entry.killsInFlight) {
    counts_.unexplained += extra - entry.killsInFlight;
    problems_.push_back(name + ": reached the server " + std::to_string(extra) + " extra times, " +
                        std::to_string(entry.killsInFlight) + " kills while it was being sent");
  }
}

// What the sent folder holds of a raced name is exactly what the server
// received, each version once at most; every version reached the server
// unless the producer replaced it first.
void FaultBench::settleRaced(const std::string& name, OutboxEntry& entry) {
  entry.settled = true;
  if (present(work() + "/outbox/" + name)) {
    problem(&counts_.unfinished, name + ": still in the outbox");
    return;
  }
  // Counts, for each version, the copies in the sent folder, to be set against the server's count
  // for the same index.
  std::vector<int> moves(entry.versions.size(), 0);
  for (const std::string& sent : listDir(work() + "/sent")) {
    std::smatch m;
    if (!std::regex_match(sent, m, kSentName) || m[1] != name) continue;
    Fingerprint print;
    fingerprintFile(work() + "/sent/" + sent, &print, nullptr);
    size_t v = 0;
    while (v < entry.versions.size() && !(entry.versions[v] == print)) ++v;
    if (v == entry.versions.size()) {
      problem(&counts_.corrupted, "sent/" + sent + " holds bytes that are no version of " + name);
    } else if (++moves[v] > entry.deliveries[v] && !entry.late[v]) {
      problem(&counts_.corrupted, "sent/" + sent + " holds version " + std::to_string(v + 1) +
                                      " of " + name + ", which the server did not receive");
    }
  }
  for (size_t v = 0; v < entry.versions.size(); ++v) {
    const std::string which = name + " version " + std::to_string(v + 1);
    if (entry.deliveries[v] == 0 && !entry.displaced[v] && !entry.late[v]) {
      problem(&counts_.losses, which + ": neither received nor replaced by the producer");
    }
    // Unlike in settleOutbox, noted kills excuse nothing here, so each second delivery of a raced
    // version is unexplained.
    if (entry.deliveries[v] > 1) {
      counts_.duplicates += entry.deliveries[v] - 1;
      problem(&counts_.unexplained,
              which + ": received " + std::to_string(entry.deliveries[v]) + " times");
    }
    // Checked only for moves: a rewrite in place can change the bytes of a file after ferry read
    // it, so the sent folder need not match the server copy for copy.
    if (entry.how == Delivery::Move && moves[v] != entry.deliveries[v]) {
      problem(&counts_.losses, which + ": received but not in the sent folder");
    }
  }
}

// The order of the cases decides the name of the fault. A good copy still on the server is
// unfinished, and so is a bad or missing one, since nothing is lost yet. Only once the server's
// file is gone does a missing copy count as a loss and a wrong one as corrupted.
void FaultBench::settleServer(const std::string& name, ServerEntry& entry) {
  entry.settled = true;
  const bool onServer = present(outgoing() + "/" + name);
  std::string holder = entry.consumed ? root_ / ("consumed/" + name) : inbox() + "/" + name;
  Fingerprint print;
  const bool saved = fingerprintFile(holder, &print, nullptr);
  if (saved && print == entry.versions.back()) {
    if (onServer) problem(&counts_.unfinished, name + ": saved but never committed");
  } else if (onServer) {
    problem(&counts_.unfinished, name + ": still on the server");
  } else if (!saved) {
    problem(&counts_.losses, name + ": deleted on the server, not in the inbox");
  } else {
    problem(&counts_.corrupted, name + ": the inbox holds " + std::to_string(print.size) +
                                    " bytes that are not the server's file");
  }
}

void FaultBench::leftover(const std::string& path) {
  // Remembered by path, so a leftover that stays through several settles is counted once.
  if (leftoversSeen_.insert(path).second) problem(&counts_.leftovers, "left behind: " + path);
}

void FaultBench::findLeftovers() {
  // The only names allowed at the top of the work folder. A new file that ferry keeps there must
  // be added, or it is reported in each test that settles.
  static const std::set<std::string> kWork = {"config.json", "inbox", "outbox",
                                              "sent",        "logs",  "ferry.lock"};
  for (const std::string& name : listDir(work()))
    if (kWork.count(name) == 0) leftover(name);
  for (const std::string& name : listDir(work() + "/logs"))
    if (!std::regex_match(name, kLogName)) leftover("logs/" + name);
  for (const std::string& name : listDir(work() + "/outbox"))
    if (outbox_.count(name) == 0) leftover("outbox/" + name);
  for (const std::string& name : listDir(work() + "/sent")) {
    std::smatch m;
    // The match is tested first because m[1] names the outbox file only after a successful match.
    if (!std::regex_match(name, m, kSentName) || outbox_.count(m[1]) == 0) leftover("sent/" + name);
  }
  std::error_code ec;
  // The error code form does not throw: an inbox that cannot be opened gives the end iterator, and
  // an error on the way ends the walk.
  for (auto it = fs::recursive_directory_iterator(inbox(), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Plain folders are passed over, but a symlink to a folder is checked like a file.
    if (it->is_directory() && !it->is_symlink()) continue;
    // Entries are keyed by the path below the inbox with forward slashes, so a file in a subfolder
    // is found under its full name.
    std::string rel = fs::relative(it->path(), inbox()).generic_string();
    auto entry = served_.find(rel);
    if (entry == served_.end() || entry->second.consumed) leftover("inbox/" + rel);
  }
}

// Reads without the mutex, as summary() does, so call both when the producer has been joined and
// settle has turned the watcher off.
std::string FaultBench::problems() const {
  std::string text;
  for (const std::string& p : problems_) text += p + "\n";
  return text;
}

std::string FaultBench::summary() const {
  const FaultCounts& c = counts_;
  std::ostringstream out;
  // The seed comes first because it is what a failed run needs to draw the same contents again.
  out << "seed " << seed_ << ": kills " << c.kills << ", stops " << c.stops << " (" << c.midway
      << " mid-transfer), files " << c.files << ", duplicates " << c.duplicates << " (unexplained "
      << c.unexplained << "), losses " << c.losses << ", unfinished " << c.unfinished
      << ", leftovers " << c.leftovers << ", corrupted " << c.corrupted << ", partial " << c.partial
      << ", deleted early " << c.deletedEarly << ", failed runs " << c.failedRuns;
  // The producer's figures appear only if its thread delivered something; the first versions alone
  // do not bring them up.
  if (c.deliveries > 0) {
    out << "; producer: deliveries " << c.deliveries << ", displaced " << c.displaced << ", torn "
        << c.torn << ", late writes " << c.lateWrites;
  }
  return out.str();
}

}  // namespace testing_support
