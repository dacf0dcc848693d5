// A working folder, the bundled exchange server and a ledger of every file
// put on either side, for tests that interrupt ferry and then check that no
// file was lost, doubled or corrupted.
//
// While ferry runs, a watcher checks the inbox every millisecond: a final
// name holds only a complete file, and a file is gone from the server only
// once the inbox holds it. After the runs, settle() checks the rest.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "process_probe.h"
#include "workspace.h"

namespace testing_support {

struct Fingerprint {
  uint64_t size = 0;
  std::array<unsigned char, 32> sha256{};
  bool operator==(const Fingerprint&) const = default;
};

struct FaultCounts {
  int kills = 0;         // SIGKILLs that hit a running ferry
  int stops = 0;         // SIGTERMs that stopped it
  int midway = 0;        // kills and stops between its first file and its last
  int files = 0;         // file versions put in the outbox or on the server
  int duplicates = 0;    // deliveries of a version beyond its first
  int unexplained = 0;   // duplicates no kill during that file's upload accounts for
  int losses = 0;        // neither delivered nor waiting anywhere
  int unfinished = 0;    // still in the outbox or on the server after the runs
  int leftovers = 0;     // temporaries and other unexpected entries
  int corrupted = 0;     // bytes that differ from every version of the name
  int partial = 0;       // a final name seen holding an incomplete file
  int deletedEarly = 0;  // a file gone from the server before the inbox held it
  int failedRuns = 0;    // runs to completion that did not end with status 0
  // The producer race:
  int deliveries = 0;  // versions the producer delivered while ferry ran
  int displaced = 0;   // versions the producer itself replaced before ferry sent them
  int torn = 0;        // uploads of a file caught mid-rewrite (rewrites in place only)
  int lateWrites = 0;  // rewrites that ferry's claim overtook between open and write
};

// One ferry process started by the bench.
struct FerryRun {
  std::unique_ptr<BackgroundRun> process;
  std::chrono::steady_clock::time_point started;
  std::optional<RunResult> result;

  int pid() const { return process->pid(); }
  bool running() const { return !result && !hasEnded(pid()); }
  std::string output() const { return process->outputSoFar(); }
  // Waits once; later calls give the same result.
  const RunResult& wait(int limitSeconds = 180) {
    if (!result) result = process->wait(limitSeconds);
    return *result;
  }
};

class FaultBench {
 public:
  // serverArgs go to the exchange server's command line.
  explicit FaultBench(uint64_t seed, const std::vector<std::string>& serverArgs = {});
  ~FaultBench();
  FaultBench(const FaultBench&) = delete;
  FaultBench& operator=(const FaultBench&) = delete;

  std::string work() const { return root_ / "work"; }
  std::string inbox() const { return root_ / "work/inbox"; }
  std::string outgoing() const { return server_->outgoing(); }
  std::string incoming() const { return server_->incoming(); }
  std::string serverLog() const { return server_->log(); }  // one line per request
  std::mt19937_64& rng() { return rng_; }

  // A new file (or a new version of one) of random bytes, written beside
  // the outbox and moved in, as producers deliver.
  struct Staged {
    std::string name;
    std::string path;
    Fingerprint print;
  };
  Staged stage(const std::string& name, uint64_t size);
  void moveIntoOutbox(const Staged& file);
  // A new version moved over a file that ferry may be sending: each version
  // must then reach the server and the sent folder once, but for one that
  // the move replaced before ferry claimed it.
  void replaceInOutbox(const Staged& file);
  void putInOutbox(const std::string& name, uint64_t size) { moveIntoOutbox(stage(name, size)); }
  // A file of random bytes for the client; names with '/' are sub-folders.
  void putOnServer(const std::string& name, uint64_t size);
  // Takes a saved file out of the inbox, as the consumer of the inbox would.
  void consume(const std::string& name);

  // A producer that keeps delivering new versions of `names` (each of a
  // fixed size) while ferry runs, one every 1 to 5 ms, `count` in all:
  // moved in over the old version (`mv`), or written over it in place with
  // the same size (`cp`). What each delivery replaced is recorded, so that
  // every version is accounted for: received by the server, or replaced by
  // the producer before ferry took it.
  enum class Delivery { Move, RewriteInPlace };
  void startProducer(const std::map<std::string, uint64_t>& names, Delivery how, int count);
  bool producing();
  void stopProducer();

  // env holds "NAME=value" settings for this run alone (a preloaded library).
  FerryRun start(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
  // When the run began its first file, by its output; nothing when it
  // ended before.
  std::optional<std::chrono::steady_clock::time_point> firstTransfer(FerryRun& run);
  // Sends the run `sig` at `when`; true when it ended by that signal. A
  // run stopped by SIGTERM mid-transfer must say so.
  bool interruptAt(FerryRun& run, std::chrono::steady_clock::time_point when, int sig);
  // After a killed upload run: the file it was sending may reach the server
  // once more.
  void noteKilledUpload(const FerryRun& run);
  // Whether the server has accepted a copy of `name` so far.
  bool received(const std::string& name);
  // Runs ferry until the outbox is empty and the server holds nothing for
  // the client, at most three times; returns the runs it took.
  int runToCompletion(const std::vector<std::string>& args);

  // Checks everything that is not yet checked; call when no ferry runs.
  void settle();
  const FaultCounts& counts() const { return counts_; }
  std::string problems() const;  // one line per problem found
  std::string summary() const;

 private:
  struct OutboxEntry {
    std::vector<Fingerprint> versions;  // the last is what the outbox holds
    std::vector<int> deliveries;        // per version
    int killsInFlight = 0;
    bool settled = false;
    // Raced by the producer: versions it replaced, and how it delivers.
    bool raced = false;
    Delivery how = Delivery::Move;
    std::vector<bool> displaced;
    // Written in place into a file that ferry had claimed after the writer
    // opened it: no reader can tell whether such a writer is finished.
    std::vector<bool> late;
  };
  struct ServerEntry {
    std::vector<Fingerprint> versions;  // the last is what the server holds
    bool settled = false;
    bool consumed = false;
    bool sawDeleted = false;
    std::string checked;  // identity of the inbox file last found complete
  };

  void problem(int* count, const std::string& text);
  void watchLoop();
  void watchOnce();
  void countDeliveries();
  void settleOutbox(const std::string& name, OutboxEntry& entry);
  void settleRaced(const std::string& name, OutboxEntry& entry);
  void produce(std::map<std::string, uint64_t> names, Delivery how, int count);
  void deliverOne(const std::string& name, uint64_t size, Delivery how);
  // A new version of name; racedBy: delivered over an older one, and how.
  size_t addVersion(const std::string& name, const Fingerprint& print,
                    std::optional<Delivery> racedBy);
  void markDisplaced(const std::string& name, const Fingerprint& print);
  void markWritten(const std::string& name, size_t version, ino_t ino, bool rewritten, bool late);
  void settleServer(const std::string& name, ServerEntry& entry);
  void findLeftovers();
  void leftover(const std::string& path);
  bool workLeft();

  uint64_t seed_;
  TempDir root_;
  std::unique_ptr<ExchangeServer> server_;
  std::mt19937_64 rng_;
  int staged_ = 0;
  int runs_ = 0;

  std::mutex mutex_;  // guards everything below
  std::map<std::string, OutboxEntry> outbox_;
  std::map<std::string, ServerEntry> served_;
  std::set<std::string> receivedSeen_;
  std::set<std::string> leftoversSeen_;
  std::set<std::string> partialSeen_;
  FaultCounts counts_;
  std::vector<std::string> problems_;
  bool watching_ = false;
  bool stopping_ = false;
  std::thread watcher_;
  std::thread producer_;
  std::atomic<bool> producing_{false};
  std::mt19937_64 producerRng_;
  std::map<ino_t, std::pair<std::string, size_t>> written_;  // file: name and version it holds
};

// FERRY_FAULT_BINARY runs the same checks against another build of ferry.
std::string ferryBinary();
std::string randomBytes(std::mt19937_64& rng, uint64_t size);
// Whether a folder under `received` (the server's --received) holds name.
bool receivedIn(const std::string& received, const std::string& name);

Fingerprint fingerprint(const std::string& bytes);
// False when the file cannot be read; *identity then says nothing.
bool fingerprintFile(const std::string& path, Fingerprint* print, std::string* identity);

}  // namespace testing_support
