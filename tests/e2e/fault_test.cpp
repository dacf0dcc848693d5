// ferry interrupted against the bundled exchange server: killed or stopped
// at random moments, two runs at once, a file replaced while it is sent, a
// producer racing the uploads, a kill at each point of an upload, a stop by
// each signal, an inbox that fills up. Every file must end up delivered whole
// and once (twice only when a kill fell after the server had all of it and
// before the move), and nothing of ferry's may be left behind.
//
// FERRY_FAULT_ROUNDS=20 selects the long form (20 kills each way), run as
// build/tests/ferry_e2e_tests --gtest_filter='Fault*';
// FERRY_FAULT_SEED repeats the random choices of an earlier run, and
// FERRY_FAULT_BINARY=PATH puts another build of ferry through them (but the
// one that waits out a stop's grace on the short-time build).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "fault_bench.h"
#include "param_name.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

constexpr uint64_t KiB = 1024, MiB = 1024 * KiB;

int rounds() {
  const char* text = std::getenv("FERRY_FAULT_ROUNDS");
  int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? std::min(n, 200) : 3;
}

uint64_t chooseSeed() {
  const char* text = std::getenv("FERRY_FAULT_SEED");
  if (text != nullptr && *text != '\0') return std::strtoull(text, nullptr, 10);
  return (uint64_t{std::random_device{}()} << 32) | std::random_device{}();
}

uint64_t between(std::mt19937_64& rng, uint64_t low, uint64_t high) {
  return std::uniform_int_distribution<uint64_t>(low, high)(rng);
}

class Fault : public ::testing::Test {
 protected:
  explicit Fault(const std::vector<std::string>& serverArgs = {})
      : bench(chooseSeed(), serverArgs) {}
  FaultBench bench;

  void TearDown() override {
    bench.settle();
    const FaultCounts& c = bench.counts();
    std::printf("fault summary %s: %s\n",
                ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                bench.summary().c_str());
    std::fflush(stdout);
    EXPECT_EQ(c.losses, 0);
    EXPECT_EQ(c.unexplained, 0);
    EXPECT_EQ(c.unfinished, 0);
    EXPECT_EQ(c.leftovers, 0);
    EXPECT_EQ(c.corrupted, 0);
    EXPECT_EQ(c.partial, 0);
    EXPECT_EQ(c.deletedEarly, 0);
    EXPECT_EQ(c.failedRuns, 0);
    if (!bench.problems().empty()) ADD_FAILURE() << bench.problems();
  }

  // Six files of mixed sizes, one of several MiB, in an order that differs
  // from round to round.
  std::vector<uint64_t> mixedSizes() {
    auto& rng = bench.rng();
    std::vector<uint64_t> sizes = {0,
                                   between(rng, 1, 64),
                                   between(rng, 1, 4 * KiB),
                                   between(rng, 64 * KiB, 512 * KiB),
                                   between(rng, 2 * MiB, 6 * MiB),
                                   between(rng, 64 * KiB, 512 * KiB)};
    std::shuffle(sizes.begin(), sizes.end(), rng);
    return sizes;
  }

  void outboxBatch(int round) {
    std::vector<uint64_t> sizes = mixedSizes();
    for (size_t i = 0; i < sizes.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "r%02d-%c.dat", round, static_cast<char>('a' + i));
      bench.putInOutbox(name, sizes[i]);
    }
  }

  // Sub-folders, and one name that comes back every round and so replaces
  // the inbox file of the round before.
  void serverBatch(int round) {
    static const char* const kNames[] = {"%02d/a.dat",  "%02d/sub/b.dat", "%02d/sub/deeper/c.dat",
                                         "r%02d-d.dat", "%02d/e.dat",     "shared/common.dat"};
    std::vector<uint64_t> sizes = mixedSizes();
    for (size_t i = 0; i < sizes.size(); ++i) {
      char name[64];
      std::snprintf(name, sizeof name, kNames[i], round);
      bench.putOnServer(name, sizes[i]);
    }
  }

  // The first round runs whole and measures how long a run takes before
  // its first file and from there to its end. Each later round sends `sig`
  // at a random moment of the run, most often after its first file began;
  // the span shrinks when a run ended before the signal (the first run is
  // the slowest). Only a kill may send a file twice.
  void interruptRounds(const std::vector<std::string>& args, const std::function<void(int)>& batch,
                       int sig) {
    using Clock = std::chrono::steady_clock;
    const int wanted = rounds();
    auto hits = [&] { return bench.counts().kills + bench.counts().stops; };
    Clock::duration startup{0}, span{0};
    for (int round = 0; hits() < wanted && round <= 3 * wanted; ++round) {
      batch(round);
      FerryRun run = bench.start(args);
      if (round == 0) {
        auto begun = bench.firstTransfer(run);
        const RunResult& result = run.wait();
        ASSERT_TRUE(begun) << result.out;
        EXPECT_EQ(result.status, 0) << result.out;
        startup = *begun - run.started;
        span = Clock::now() - *begun;
      } else {
        const bool fromStart = between(bench.rng(), 0, 3) == 0;
        auto from = fromStart ? std::optional(run.started) : bench.firstTransfer(run);
        const auto window = (fromStart ? startup + span : span) * 6 / 5;
        const Clock::duration delay{between(bench.rng(), 0, window.count())};
        const bool hit = from && bench.interruptAt(run, *from + delay, sig);
        if (hit && sig == SIGKILL) bench.noteKilledUpload(run);
        if (from && !hit) span = span * 3 / 4;
        run.wait();
      }
      bench.runToCompletion(args);
      bench.settle();
    }
    EXPECT_GE(hits(), wanted) << "the runs ended before most signals";
  }
};

struct Interruption {
  const char* name;
  bool upload;  // or download
  int signal;
};

void PrintTo(const Interruption& interruption, std::ostream* out) { *out << interruption.name; }

class FaultInterrupted : public Fault, public ::testing::WithParamInterface<Interruption> {};

TEST_P(FaultInterrupted, AtRandomMoments) {
  const Interruption& p = GetParam();
  if (p.upload) {
    interruptRounds(
        {"-u"}, [this](int round) { outboxBatch(round); }, p.signal);
  } else {
    interruptRounds(
        {"-d"}, [this](int round) { serverBatch(round); }, p.signal);
  }
}

INSTANTIATE_TEST_SUITE_P(Fault, FaultInterrupted,
                         ::testing::Values(Interruption{"UploadsKilled", true, SIGKILL},
                                           Interruption{"DownloadsKilled", false, SIGKILL},
                                           Interruption{"UploadsStopped", true, SIGTERM},
                                           Interruption{"DownloadsStopped", false, SIGTERM}),
                         ParamName());

// The second run starts while the first, held still, is in the middle of
// a file, and gets a head start of up to 10 ms before the first goes on.
// Every other trial downloads only, so that both fetch the same files.
TEST_F(Fault, TwoRunsAtOnceInOneFolder) {
  const int trials = std::max(2, rounds() / 4);
  for (int trial = 0; trial < trials; ++trial) {
    const std::vector<std::string> args =
        trial % 2 == 0 ? std::vector<std::string>{"-u", "-d"} : std::vector<std::string>{"-d"};
    if (trial % 2 == 0) outboxBatch(trial);
    serverBatch(trial);
    FerryRun first = bench.start(args);
    bench.firstTransfer(first);
    const bool frozen = freeze(first.pid());
    FerryRun second = bench.start(args);
    bench.firstTransfer(second);
    std::this_thread::sleep_for(std::chrono::microseconds(between(bench.rng(), 0, 10000)));
    if (frozen) thaw(first.pid());
    for (FerryRun* run : {&first, &second}) EXPECT_EQ(run->wait().status, 0) << run->output();
    bench.runToCompletion({"-u", "-d"});
    bench.settle();
  }
}

// The producer moves a new version over the file ferry is sending: the
// version being sent reaches the sent folder, the new one the next run.
// ferry is frozen while the test looks: the file must be open in it.
TEST_F(Fault, FileReplacedWhileItIsSent) {
  bench.putInOutbox("a-before.txt", 1000);
  bench.putInOutbox("m-replaced.dat", 16 * MiB);
  bench.putInOutbox("z-after.txt", 10);
  FaultBench::Staged next = bench.stage("m-replaced.dat", 100 * KiB);
  struct stat first {};
  ASSERT_EQ(::stat((bench.work() + "/outbox/m-replaced.dat").c_str(), &first), 0);

  FerryRun run = bench.start({"-u"});
  bool replaced = false;
  while (!replaced && freeze(run.pid())) {
    for (const OpenFile& f : openFiles(run.pid()))
      replaced = replaced || (f.st.st_dev == first.st_dev && f.st.st_ino == first.st_ino);
    if (replaced) bench.replaceInOutbox(next);
    thaw(run.pid());
    if (!replaced) std::this_thread::sleep_for(100us);
  }
  run.wait();
  ASSERT_TRUE(replaced) << "ferry never had the file open: " << run.output();
  bench.runToCompletion({"-u"});
}

// A stop by each signal in the middle of a large download: the file that
// was saved before stays, the one in transfer leaves nothing and stays on
// the server, and the run says why it ended and ends by that signal.
struct StopSignal {
  const char* name;
  int number;
};

void PrintTo(const StopSignal& signal, std::ostream* out) { *out << signal.name; }

class FaultStopSignal : public Fault, public ::testing::WithParamInterface<StopSignal> {};

TEST_P(FaultStopSignal, MidDownloadLeavesNoTemporary) {
  const int sig = GetParam().number;
  const std::string done = "s/a-first.txt";
  const std::string big = "s/b-big.dat";
  const uint64_t bigSize = 24 * MiB;
  bench.putOnServer(done, 5000);
  bench.putOnServer(big, bigSize);

  FerryRun run = bench.start({"-d"});
  // Midway: the first file saved, and a file of the inbox open and short.
  bool midway = false;
  while (!midway && freeze(run.pid())) {
    const bool firstSaved = exists(bench.inbox() + "/" + done);
    for (const OpenFile& f : openFiles(run.pid())) {
      midway = midway || (firstSaved && f.path.rfind(bench.inbox() + "/", 0) == 0 &&
                          f.path.find("a-first") == std::string::npos && S_ISREG(f.st.st_mode) &&
                          static_cast<uint64_t>(f.st.st_size) < bigSize);
    }
    if (midway) ::kill(run.pid(), sig);
    thaw(run.pid());
    if (!midway) std::this_thread::sleep_for(100us);
  }
  const RunResult& result = run.wait(20);  // a run still going then is killed
  ASSERT_TRUE(midway) << "the download ended before the signal: " << result.out;
  EXPECT_EQ(result.signal, sig) << "status " << result.status;
  const std::string log = todaysLog(bench.work() + "/logs");
  EXPECT_NE(log.find(std::string("[ERROR] Stopped by ") + GetParam().name + "\n"),
            std::string::npos)
      << run.output();
  EXPECT_EQ(log.find("Download finished."), std::string::npos) << log;
  EXPECT_TRUE(exists(bench.outgoing() + "/" + big)) << "committed although stopped";
  EXPECT_EQ(listDir(bench.inbox()), std::vector<std::string>{"s"});
  EXPECT_EQ(listDir(bench.inbox() + "/s"), std::vector<std::string>{"a-first.txt"});
  bench.runToCompletion({"-d"});
}

INSTANTIATE_TEST_SUITE_P(
    Fault, FaultStopSignal,
    ::testing::Values(StopSignal{"SIGTERM", SIGTERM}, StopSignal{"SIGINT", SIGINT},
                      StopSignal{"SIGHUP", SIGHUP}, StopSignal{"SIGQUIT", SIGQUIT},
                      StopSignal{"SIGUSR1", SIGUSR1}, StopSignal{"SIGUSR2", SIGUSR2},
                      StopSignal{"SIGALRM", SIGALRM}),
    ParamName());

// The signals ferry's thread of the given name blocks, from /proc; empty
// while no such thread runs.
std::string blockedSignalsOf(int pid, const std::string& threadName) {
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    if (readFile(task.path() / "comm") != threadName + "\n") continue;
    const std::string status = readFile(task.path() / "status");
    const size_t at = status.find("SigBlk:\t");
    if (at != std::string::npos) return status.substr(at + 8, 16);
  }
  return "";
}

// A big download is written by a second thread and synced by a third
// while it arrives. A stop signal must reach the thread that runs the
// transfer: both block every stop signal, and a stop while they run ends
// the run as any other stop does, leaving nothing in the inbox.
TEST_F(Fault, SyncingThreadLeavesStopSignalsToTheTransfer) {
  const std::string big = "s/big.dat";
  bench.putOnServer(big, 72 * MiB);  // more than one step between syncs
  FerryRun run = bench.start({"-d"});
  const std::vector<std::string> threads = {"ferry sync", "ferry sink"};
  std::vector<std::string> blocked(threads.size());
  auto allSeen = [&] {
    return std::none_of(blocked.begin(), blocked.end(),
                        [](const std::string& mask) { return mask.empty(); });
  };
  while (!allSeen() && freeze(run.pid())) {
    for (size_t i = 0; i < threads.size(); ++i) {
      if (blocked[i].empty()) blocked[i] = blockedSignalsOf(run.pid(), threads[i]);
    }
    if (allSeen()) ::kill(run.pid(), SIGTERM);
    thaw(run.pid());
    if (!allSeen()) std::this_thread::sleep_for(100us);
  }
  const RunResult& result = run.wait(20);  // a run still going then is killed
  for (size_t i = 0; i < threads.size(); ++i) {
    ASSERT_FALSE(blocked[i].empty()) << "no thread " << threads[i] << " seen: " << result.out;
    const unsigned long long mask = std::stoull(blocked[i], nullptr, 16);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
      EXPECT_NE(mask & (1ull << (sig - 1)), 0u)
          << strsignal(sig) << " reaches " << threads[i] << ": " << blocked[i];
    }
  }
  EXPECT_EQ(result.signal, SIGTERM) << "status " << result.status;
  EXPECT_NE(todaysLog(bench.work() + "/logs").find("[ERROR] Stopped by SIGTERM\n"),
            std::string::npos);
  EXPECT_TRUE(exists(bench.outgoing() + "/" + big)) << "committed although stopped";
  EXPECT_EQ(listDir(bench.inbox() + "/s"), std::vector<std::string>{});
  bench.runToCompletion({"-d"});
}

// The server stores an upload and takes its time to answer. Once the whole
// body went out the server may have the file: a stop asked for meanwhile
// waits for the answer and moves the file, so that the next run does not
// send it a second time, and starts nothing more.
struct FaultSlowServer : Fault {
  FaultSlowServer() : Fault({"--upload-delay", "1500"}) {}
};

TEST_F(FaultSlowServer, StopAfterTheBodyWentOutWaitsForTheAnswer) {
  bench.putInOutbox("a-stored.dat", 200 * KiB);
  bench.putInOutbox("b-later.dat", 100);
  FerryRun run = bench.start({"-u", "-d"});
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!bench.received("a-stored.dat") && run.running() &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(bench.received("a-stored.dat")) << run.output();
  ::kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.wait(20).signal, SIGTERM);  // a run still going then is killed
  const std::string log = todaysLog(bench.work() + "/logs");
  EXPECT_NE(log.find("[ERROR] Stopped by SIGTERM\n"), std::string::npos) << log;
  EXPECT_EQ(listDir(bench.work() + "/outbox"), std::vector<std::string>{"b-later.dat"});
  EXPECT_EQ(listDir(bench.work() + "/sent").size(), 1u);
  // Neither b-later.dat nor the download started.
  // The server logs a request once it has answered it.
  EXPECT_TRUE(waitUntil([&] { return bench.serverLog().find(" POST ") != std::string::npos; }));
  const std::string requests = bench.serverLog();
  EXPECT_EQ(requests.find(" POST "), requests.rfind(" POST ")) << requests;
  EXPECT_EQ(requests.find(" GET "), std::string::npos) << requests;
  bench.runToCompletion({"-u"});
}

// A producer delivers new versions of five files every few milliseconds
// while ferry uploads them, run after run: by mv over the old version, or
// by rewriting it in place with the same size. What reaches the sent folder
// is exactly what the server received, and every version reached the server
// unless the producer itself replaced it first.
struct Race {
  const char* name;
  FaultBench::Delivery how;
};

void PrintTo(const Race& race, std::ostream* out) { *out << race.name; }

class FaultProducerRace : public Fault, public ::testing::WithParamInterface<Race> {};

TEST_P(FaultProducerRace, SentHoldsWhatTheServerReceived) {
  std::map<std::string, uint64_t> names;
  for (char c = 'a'; c <= 'e'; ++c) {
    names[std::string("race-") + c + ".dat"] = between(bench.rng(), 1, 256 * KiB);
  }
  bench.startProducer(names, GetParam().how, 100 * rounds() + 100);
  for (int runs = 0; bench.producing() && runs < 500; ++runs) {
    FerryRun run = bench.start({"-u"});
    EXPECT_EQ(run.wait().status, 0) << run.output();
  }
  bench.stopProducer();
  bench.runToCompletion({"-u"});
}

INSTANTIATE_TEST_SUITE_P(Fault, FaultProducerRace,
                         ::testing::Values(Race{"ByMove", FaultBench::Delivery::Move},
                                           Race{"ByRewriteInPlace",
                                                FaultBench::Delivery::RewriteInPlace}),
                         ParamName());

// SIGKILL at each point of an upload: the claim a killed run leaves is
// recovered by the next run, never lost, never sent under its claim name,
// never left behind. Only a kill after the server had the whole file may
// send it twice.
struct KillPoint {
  const char* name;
  std::vector<std::string> serverArgs;
  // Whether ferry, uploading the file `name`, has reached the point.
  std::function<bool(FaultBench& bench, const std::string& name)> reached;
};

void PrintTo(const KillPoint& point, std::ostream* out) { *out << point.name; }

bool claimInOutbox(FaultBench& bench, const std::string& = "") {
  for (const std::string& name : listDir(bench.work() + "/outbox"))
    if (name.rfind(".ferry-claim-", 0) == 0) return true;
  return false;
}

bool bodyArriving(FaultBench& bench, const std::string&) {
  for (const std::string& name : listDir(bench.incoming())) {
    struct stat st {};
    if (name.rfind(".upload-", 0) == 0 &&
        ::stat((bench.incoming() + "/" + name).c_str(), &st) == 0 && st.st_size > 0)
      return true;
  }
  return false;
}

class FaultKilledAt : public ::testing::WithParamInterface<KillPoint>, public Fault {
 protected:
  FaultKilledAt() : Fault(GetParam().serverArgs) {}
};

TEST_P(FaultKilledAt, ClaimIsRecoveredByTheNextRun) {
  const int trials = std::max(1, rounds() / 3);
  for (int trial = 0; trial < trials; ++trial) {
    const std::string target = "a-target-" + std::to_string(trial) + ".dat";
    bench.putInOutbox(target, 256 * KiB);
    bench.putInOutbox("b-after-" + std::to_string(trial) + ".dat", 100);
    FerryRun run = bench.start({"-u"});
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    bool reached = false;
    while (!reached && run.running() && std::chrono::steady_clock::now() < deadline) {
      reached = GetParam().reached(bench, target);
      if (!reached) std::this_thread::sleep_for(100us);
    }
    ASSERT_TRUE(reached) << run.output();
    ASSERT_TRUE(bench.interruptAt(run, std::chrono::steady_clock::now(), SIGKILL));
    bench.noteKilledUpload(run);
    EXPECT_TRUE(claimInOutbox(bench)) << "the kill came after the move";
    bench.runToCompletion({"-u"});
    bench.settle();
    std::vector<std::string> left = listDir(bench.work() + "/outbox");
    EXPECT_TRUE(left.empty()) << left[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fault, FaultKilledAt,
    ::testing::Values(KillPoint{"OnceClaimed", {"--rate", "100000"}, claimInOutbox},
                      KillPoint{"WhileTheBodyGoesOut", {"--rate", "100000"}, bodyArriving},
                      KillPoint{"WhileTheServerHoldsItsAnswer",
                                {"--upload-delay", "1500"},
                                [](FaultBench& bench, const std::string& name) {
                                  return bench.received(name);
                                }}),
    ParamName());

// Two working folders (two configs) that share one outbox, their runs
// overlapping again and again against a slow server. Each run must take
// only what no living run holds: every file reaches the server once, and
// lands in exactly one of the two sent folders.
TEST(FaultSharedOutbox, EveryFileReachesTheServerOnce) {
  const std::string ferry = ferryBinary();
  TempDir root;
  const std::string outbox = root / "outbox";
  std::filesystem::create_directories(outbox);
  ExchangeServer server(root / "server", "k",
                        {"--upload-delay", "20", "--received", root / "received"});
  const std::string works[] = {root / "one", root / "two"};
  for (const std::string& work : works) {
    std::filesystem::create_directories(work + "/sent");
    writeConfig(work, server.url(), "k", "inbox", outbox);
  }
  std::mt19937_64 rng(chooseSeed());
  std::vector<std::string> names;
  const int rounds = 4 * ::rounds();
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < 6; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "r%d-%d.dat", round, i);
      writeFile(root / "staged", randomBytes(rng, between(rng, 1, 64 * KiB)));
      ASSERT_EQ(::rename((root / "staged").c_str(), (outbox + "/" + name).c_str()), 0);
      names.push_back(name);
    }
    BackgroundRun first(ferry, {"-u", "-q"}, works[round % 2]);
    std::this_thread::sleep_for(std::chrono::milliseconds(between(rng, 0, 60)));
    BackgroundRun second(ferry, {"-u", "-q"}, works[(round + 1) % 2]);
    EXPECT_EQ(first.wait(60).status, 0);
    EXPECT_EQ(second.wait(60).status, 0);
  }
  for (const std::string& work : works) EXPECT_EQ(runFerry({"-u", "-q"}, work).status, 0);
  EXPECT_TRUE(listDir(outbox).empty()) << listDir(outbox)[0];
  std::map<std::string, int> copies;
  for (const std::string& folder : listDir(root / "received")) {
    for (const std::string& name : listDir(root / "received" + "/" + folder)) ++copies[name];
  }
  std::map<std::string, int> moved;
  for (const std::string& work : works) {
    for (const std::string& name : listDir(work + "/sent")) {
      ++moved[name.substr(0, name.size() - 37)];  // less ".UUID"
    }
  }
  for (const std::string& name : names) {
    EXPECT_EQ(copies[name], 1) << name;
    EXPECT_EQ(moved[name], 1) << name;
  }
}

// Where the open file `file` stands in the process pid, by its fdinfo; -1
// while it has no such file open.
long long readOffset(int pid, const struct stat& file) {
  for (const OpenFile& f : openFiles(pid))
    if (f.st.st_dev == file.st_dev && f.st.st_ino == file.st_ino && f.offset >= 0) return f.offset;
  return -1;
}

// A stop after ferry has read the whole file and handed the body to the
// kernel, to a server that reads it at 40 KB/s: ferry waits up to 15 s for
// the answer, then resets the connection, so the rest of the body still in
// its send buffer is dropped. A file the server stored although ferry gave
// up on it is sent again by the next run: a double. The long form
// (FERRY_FAULT_ROUNDS) makes that many trials and prints the counts. The
// short-time build waits out the 15 s; FERRY_FAULT_BINARY does not apply.
TEST(FaultStop, AfterTheBodyLeftToASlowServer) {
  const int trials = std::getenv("FERRY_FAULT_ROUNDS") != nullptr ? rounds() : 1;
  const std::string ferry = kShortTimeFerry;
  TempDir root;
  const std::string work = root / "work";
  std::filesystem::create_directories(work + "/outbox");
  std::filesystem::create_directories(work + "/sent");
  ExchangeServer server(root / "server", "k", {"--rate", "40000", "--received", root / "received"});
  writeConfig(work, server.url(), "k");
  std::mt19937_64 rng(chooseSeed());
  int waited = 0, moved = 0, doubles = 0;
  for (int trial = 0; trial < trials; ++trial) {
    const std::string name = "f-" + std::to_string(trial) + ".dat";
    writeFile(work + "/outbox/" + name, randomBytes(rng, MiB));
    struct stat file {};
    ASSERT_EQ(::stat((work + "/outbox/" + name).c_str(), &file), 0);
    BackgroundRun run(ferry, {"-u"}, work);
    ASSERT_TRUE(waitUntil([&] { return readOffset(run.pid(), file) == file.st_size; }, 60000))
        << run.outputSoFar();
    std::this_thread::sleep_for(1s);  // the last piece goes into the send buffer
    const auto stopped = std::chrono::steady_clock::now();
    ::kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.wait(40).signal, SIGTERM);
    // Not an assertion on time: only tells the trials that waited for an answer.
    if (std::chrono::steady_clock::now() - stopped > shortRunSeconds(5)) ++waited;
    // The server is done with the connection once its temporary file went.
    EXPECT_TRUE(waitUntil(
        [&] {
          for (const std::string& n : listDir(server.incoming()))
            if (n.rfind(".upload-", 0) == 0) return false;
          return true;
        },
        60000));
    const bool received = receivedIn(root / "received", name);
    // A stop puts the claim back: the outbox holds the file as it was, or
    // nothing once it moved.
    const std::vector<std::string> left = listDir(work + "/outbox");
    EXPECT_TRUE(left.empty() || left == std::vector<std::string>{name}) << left[0];
    if (left.empty()) {
      ++moved;
    } else if (received) {
      ++doubles;
    }
    // Each trial on its own: the next run must not send this file first.
    ::unlink((work + "/outbox/" + name).c_str());
  }
  std::printf(
      "stop after the body left ferry: %d trials, %d waited for the answer, %d moved, "
      "%d doubles\n",
      trials, waited, moved, doubles);
  EXPECT_EQ(doubles, 0);
}

// An inbox on a small tmpfs: the file that does not fit fails and stays on
// the server, the others arrive; once the consumer has taken a file out,
// the next run brings the rest.
TEST_F(Fault, InboxThatFillsUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs inbox needs root";
  const std::string inbox = bench.inbox();
  std::filesystem::create_directories(inbox);
  if (::mount("tmpfs", inbox.c_str(), "tmpfs", 0, "size=8m,mode=0755") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs inbox: " << std::strerror(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{inbox};

  bench.putOnServer("a-small.txt", 3000);
  bench.putOnServer("b-big.dat", 5 * MiB);
  bench.putOnServer("c-big.dat", 5 * MiB);
  bench.putOnServer("d/e-mid.dat", 600 * KiB);
  bench.putOnServer("f-tiny", 10);
  FerryRun run = bench.start({"-d"});
  EXPECT_EQ(run.wait().status, 0) << run.output();
  EXPECT_TRUE(exists(bench.outgoing() + "/c-big.dat")) << "committed although not saved";
  EXPECT_EQ(listDir(inbox), (std::vector<std::string>{"a-small.txt", "b-big.dat", "d", "f-tiny"}));

  bench.consume("b-big.dat");
  bench.runToCompletion({"-d"});
  bench.settle();  // before the inbox goes
}

}  // namespace
