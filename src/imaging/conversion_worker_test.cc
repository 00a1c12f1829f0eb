/*
 * Runs conversions through real worker processes and compares the bytes, or the error text, with
 * what the same converter settings give inside the test process. The fixture makes one small PNG
 * per test and supplies the starter that launches workers. The tests then kill, stop or provoke a
 * worker between conversions, and check which error that picture gets and that the next one
 * succeeds. Much rests on the list of idle pids, which holds a worker only once it has answered in
 * full, so it is read between conversions. The last tests check the time limit formula and a start
 * without a channel.
 */
#include "imaging/conversion_worker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/test_images.h"
#include "platform/child_process.h"
#include "platform/frame_channel.h"
#include "platform/sandbox.h"
#include "platform/system_desktop.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using namespace testing_images;
using ImgFormat = ImgDataFormatConverter::ImgFormat;
using Clock = std::chrono::steady_clock;

// The program's own binary with the argument that turns it into a worker, so the tests go through
// the real start-up and sandbox.
const std::vector<std::string> kWorkerCommand = {TOVRIN_BINARY,
                                                 std::string(kConversionWorkerArgument)};

class ConversionWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = makeTempDir();
    ASSERT_FALSE(dir_.empty());
    const fs::path png = dir_ / "picture.png";
    // The fixed seed makes ImageMagick draw the same fractal on each run.
    ASSERT_TRUE(imageMagick({"-size", "120x80", "-seed", "1", "plasma:fractal"}, png));
    png_ = readFileBytes(png);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a limit set by one test would otherwise
    // reach the workers of the next.
    unsetenv("TOVRIN_CONVERSION_TIME_LIMIT_MS");
    fs::remove_all(dir_);
  }

  // The reference result. The converter consumes its input, so it is given a copy and png_ stays
  // whole for further conversions.
  Bytes inProcess(ImgFormat target) const {
    return converter_.convertWithStripMetadata(Bytes(png_), ImgFormat::png, target);
  }

  fs::path dir_;
  Bytes png_;
  // Both the source of the expected bytes and the settings handed to ConversionWorkers; byte
  // equality means something only while the two are the same.
  const ImgDataFormatConverter converter_{0.7f, 80.0f, true, 1};
  // ConversionWorkers keeps a reference to its starter, so this has to outlive it. The workers are
  // locals of the test bodies and are gone before the fixture is.
  SystemDesktop desktop_{kWorkerCommand};
};

// A child enters the sandbox, then receives a picture and converts it:
// the same bytes as this process makes of it.
TEST_F(ConversionWorkerTest, ASandboxedChildStillDecodesAndEncodes) {
  int channel[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, channel), 0);
  const pid_t pid = fork();
  // The child leaves only through _exit, which keeps it from running the rest of the tests or the
  // fixture's clean-up. Its status tells the step that failed: 2 receiving, 3 sending, 4 an
  // exception from the sandbox or the converter.
  if (pid == 0) {
    close(channel[0]);
    try {
      enterSandbox(channel[1], kConversionWorkerAddressSpace);
      Frame request;
      if (receiveFrame(channel[1], request) != ChannelStatus::done) _exit(2);
      // Must repeat the values of converter_, since the reply is compared with inProcess.
      const ImgDataFormatConverter converter(0.7f, 80.0f, true, 1);
      const Bytes webp = converter.convertWithStripMetadata(std::move(request.payload),
                                                            ImgFormat::png, ImgFormat::webp);
      _exit(sendFrame(channel[1], 'R', webp, {}) == ChannelStatus::done ? 0 : 3);
    } catch (...) {
      _exit(4);
    }
  }
  // With the parent's copy of the child's end closed, a child that dies shows up as a closed
  // channel instead of leaving receiveFrame waiting.
  close(channel[1]);
  ASSERT_EQ(sendFrame(channel[0], 'C', png_, {}), ChannelStatus::done);
  Frame reply;
  EXPECT_EQ(receiveFrame(channel[0], reply), ChannelStatus::done);
  int status = 0;
  // Waited for only after the reply has been read, as a child still blocked on sending a large
  // frame could not exit.
  waitpid(pid, &status, 0);
  close(channel[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(reply.payload, inProcess(ImgFormat::webp));
}

TEST_F(ConversionWorkerTest, WorkersConvertAsThisProcessDoes) {
  ConversionWorkers workers(desktop_, converter_);
  // Spare cores let the worker's encoder use threads of its own: the same bytes.
  for (const bool spareCores : {false, true}) {
    for (const ImgFormat target :
         {ImgFormat::webp, ImgFormat::jpeg, ImgFormat::png, ImgFormat::gif}) {
      EXPECT_EQ(workers.convert(Bytes(png_), ImgFormat::png, target, spareCores),
                inProcess(target))
          << extOf(target) << " spare cores " << spareCores;
    }
  }
  // All eight conversions ran one after another, so each found the worker that the previous one
  // had given back.
  EXPECT_EQ(workers.pids().size(), 1u);  // one worker for one thread, reused
}

// Workers are lent to whichever thread converts: one started for a thread
// that has ended serves the next thread, alive.
TEST_F(ConversionWorkerTest, AWorkerOutlivesTheThreadItFirstServed) {
  ConversionWorkers workers(desktop_, converter_);
  std::thread([&] {
    workers.convert(Bytes(png_), ImgFormat::png, ImgFormat::png, false);
  }).join();
  const std::vector<pid_t> first = workers.pids();
  ASSERT_EQ(first.size(), 1u);
  // The signal would follow the end of the thread that forked the worker, so without this pause
  // the check could pass before it arrived.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a parent-death signal lands
  EXPECT_EQ(workers.convert(Bytes(png_), ImgFormat::png, ImgFormat::webp, false),
            inProcess(ImgFormat::webp));
  EXPECT_EQ(workers.pids(), first);
}

TEST_F(ConversionWorkerTest, AFailureCarriesTheConvertersOwnDescription) {
  // Two inputs that are no picture at all, and a PNG cut off after 100 bytes.
  const std::vector<std::pair<Bytes, ImgFormat>> cases = {
      {Bytes{'n', 'o', 't'}, ImgFormat::png},
      {Bytes{'n', 'o', 't'}, ImgFormat::webp},
      {Bytes(png_.begin(), png_.begin() + 100), ImgFormat::png},
  };
  ConversionWorkers workers(desktop_, converter_);
  for (const auto& [bytes, source] : cases) {
    std::string expected;
    try {
      // The expected text comes from the converter itself, so the test holds whatever the wording
      // is, provided the worker passes it on unchanged.
      converter_.convertWithStripMetadata(Bytes(bytes), source, ImgFormat::webp);
    } catch (const std::exception& e) {
      expected = e.what();
    }
    ASSERT_FALSE(expected.empty());
    try {
      workers.convert(Bytes(bytes), source, ImgFormat::webp, false);
      ADD_FAILURE() << expected;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind, ErrorCase::conversionReported);
      EXPECT_EQ(e.description(), expected);
    }
  }
}

// A worker that dies between pictures costs the next picture; the one after
// it converts on a fresh worker.
TEST_F(ConversionWorkerTest, ADeadWorkerIsReplaced) {
  const std::vector<std::pair<int, std::string>> cases = {
      {SIGSEGV, "the conversion worker killed by signal SIGSEGV (Segmentation fault)"},
      {SIGSYS, "the conversion worker killed by signal SIGSYS (Bad system call)"},
      {SIGKILL, "the conversion worker killed by signal SIGKILL (Killed)"},
  };
  ConversionWorkers workers(desktop_, converter_);
  for (const auto& [signal, reason] : cases) {
    workers.convert(Bytes(png_), ImgFormat::png, ImgFormat::png, false);
    const pid_t dead = workers.pids().at(0);
    // The worker is idle in the list at this point. A dead one is still lent, so the next
    // conversion is the one that reports the signal, even SIGKILL, as the run did not send it.
    kill(dead, signal);
    try {
      workers.convert(Bytes(png_), ImgFormat::png, ImgFormat::png, false);
      ADD_FAILURE() << reason;
    } catch (const Error& e) {
      EXPECT_EQ(e.kind, ErrorCase::workerEnded);
      EXPECT_EQ(e.description(), reason);
    }
    EXPECT_EQ(workers.convert(Bytes(png_), ImgFormat::png, ImgFormat::webp, false),
              inProcess(ImgFormat::webp));
    EXPECT_NE(workers.pids().at(0), dead);
  }
}

TEST_F(ConversionWorkerTest, AHangingWorkerIsKilledAtItsTimeLimit) {
  // Has to come before the constructor, which reads the variable once. 1500 ms appears as "1.5 s"
  // in the error, its trailing zeros dropped.
  setenv("TOVRIN_CONVERSION_TIME_LIMIT_MS", "1500", 1);
  ConversionWorkers workers(desktop_, converter_);
  workers.convert(Bytes(png_), ImgFormat::png, ImgFormat::png, false);
  const pid_t stopped = workers.pids().at(0);
  // A stopped process keeps its channel open but never answers, so only the time limit can end the
  // wait.
  kill(stopped, SIGSTOP);
  const Clock::time_point start = Clock::now();
  try {
    workers.convert(Bytes(png_), ImgFormat::png, ImgFormat::png, false);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind, ErrorCase::workerTimeLimit);
    EXPECT_EQ(e.description(),
              "the conversion worker passed its time limit of 1.5 s, and was killed");
  }
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1500));
  // Signal 0 only asks whether the pid exists. A zombie still does, so failure here shows that the
  // worker was waited for as well.
  EXPECT_NE(kill(stopped, 0), 0);  // killed and reaped
  EXPECT_EQ(workers.convert(Bytes(png_), ImgFormat::png, ImgFormat::webp, false),
            inProcess(ImgFormat::webp));
}

TEST_F(ConversionWorkerTest, AStopKillsTheWorkerAtOnce) {
  // Declared before the workers, whose callback refers to it.
  std::atomic<bool> stop = false;
  ConversionWorkers workers(desktop_, converter_, [&] { return stop.load(); });
  workers.convert(Bytes(png_), ImgFormat::png, ImgFormat::png, false);
  const pid_t worker = workers.pids().at(0);
  kill(worker, SIGSTOP);
  std::thread stopper([&] {
    // Lets the conversion get under way first. Without the stop, this picture of 9,600 pixels
    // would run to its 70 s limit and fail as workerTimeLimit instead.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  try {
    workers.convert(Bytes(png_), ImgFormat::png, ImgFormat::png, false);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.kind, ErrorCase::workerStopped);
  }
  stopper.join();
  EXPECT_NE(kill(worker, 0), 0);
}

// The children of this process, zombies included.
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries of /proc that are no process have no stat line to read. The name in parentheses may
    // itself hold spaces or a ")", hence the search for the last one: "42 (a) b) S 17" leaves "S
    // 17", the state and the parent.
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    // Also keeps std::stoi away from "self" and "thread-self": they describe this process, whose
    // parent is another one.
    if (parent == getpid()) found.push_back(std::stoi(entry.path().filename()));
  }
  return found;
}

// A worker that answers outside its protocol is killed and reaped at once,
// and the next picture converts on a fresh one.
TEST_F(ConversionWorkerTest, AWorkerThatBreaksItsProtocolIsKilledAndReaped) {
  const std::vector<std::string> hostileCommand = {TOVRIN_HOSTILE_WORKER_BINARY,
                                                   std::string(kConversionWorkerArgument)};
  // Declared before the workers, which keep a reference to it.
  SystemDesktop hostileDesktop(hostileCommand);
  ConversionWorkers workers(hostileDesktop, converter_);
  for (const char* kind :
       {"close", "flood", "long-failure", "other-sequence", "not-target", "huge-frame",
        "another-size", "header-then-garbage", "animated", "oversize-claim", "long-claim"}) {
    Bytes hostile = png_;
    const std::string marker = std::string("hostile:") + kind;
    // Appended after the complete PNG, so the header still gives the true size and the reply is
    // judged by the limits of a normal picture.
    hostile.insert(hostile.end(), marker.begin(), marker.end());
    try {
      workers.convert(std::move(hostile), ImgFormat::png, ImgFormat::webp, false);
      ADD_FAILURE() << kind;
    } catch (const Error& e) {
      // This includes "close": a worker that shuts its channel while still alive has to be killed,
      // so it counts as a broken reply and not as workerEnded.
      EXPECT_EQ(e.kind, ErrorCase::workerBrokenReply) << kind;
      EXPECT_EQ(e.description(), "the conversion worker broke its protocol and was killed");
    }
    // The failed worker was taken off the idle list when it was lent, so both sides are empty
    // here.
    EXPECT_EQ(children(), workers.pids()) << kind;  // no worker or zombie left over
    EXPECT_EQ(workers.receivingBytes(), 0) << kind;  // its announced reply given back
    EXPECT_EQ(workers.convert(Bytes(png_), ImgFormat::png, ImgFormat::webp, false),
              inProcess(ImgFormat::webp))
        << kind;
  }
}

// The CPU time `pid` has used.
std::chrono::nanoseconds cpuTimeOf(pid_t pid) {
  clockid_t clock;
  timespec used{};
  // Covers the threads of the process together. If the clock cannot be had, `used` stays zero and
  // so does the result.
  if (clock_getcpuclockid(pid, &clock) == 0) clock_gettime(clock, &used);
  return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
}

// The soft and hard CPU-time limits of `pid`, in seconds, as its
// /proc/<pid>/limits gives them.
std::pair<std::string, std::string> cpuLimitsOf(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (line.rfind("Max cpu time", 0) != 0) continue;
    // Skips the 12 characters of "Max cpu time". The limits stay text because the kernel may write
    // "unlimited"; a process without a readable limits file gives two empty strings.
    std::istringstream fields(line.substr(12));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

// Each picture lent raises the worker's CPU-time limit by its share, under
// a hard limit over the worker's life.
TEST_F(ConversionWorkerTest, EachPictureRaisesTheWorkersCpuLimitByItsShare) {
  setenv("TOVRIN_CONVERSION_TIME_LIMIT_MS", "1500", 1);
  ConversionWorkers workers(desktop_, converter_);
  workers.convert(Bytes(png_), ImgFormat::png, ImgFormat::png, false);
  const pid_t worker = workers.pids().at(0);
  // The share is the time limit rounded up to whole seconds, 1.5 s to 2, and a new worker starts
  // with just that as its soft limit.
  EXPECT_EQ(cpuLimitsOf(worker), (std::pair<std::string, std::string>{"2", "2400"}));
  workers.convert(Bytes(png_), ImgFormat::png, ImgFormat::png, false);
  ASSERT_EQ(workers.pids().at(0), worker);
  // The second loan sets the CPU time used so far, rounded up, plus the share: 0.3 s used gives 1
  // + 2 = 3. It is measured here after the picture, so the two agree while no whole second is
  // passed in between.
  const auto used = std::chrono::ceil<std::chrono::seconds>(cpuTimeOf(worker)).count();
  EXPECT_EQ(cpuLimitsOf(worker).first, std::to_string(used + 2));
  EXPECT_EQ(cpuLimitsOf(worker).second, "2400");
}

// A worker that burns the CPU after its reply, while it is idle, is killed
// and replaced before its next picture, which converts on a fresh one.
TEST_F(ConversionWorkerTest, AnIdleWorkerThatUsedTheCpuIsReplaced) {
  const std::vector<std::string> hostileCommand = {TOVRIN_HOSTILE_WORKER_BINARY,
                                                   std::string(kConversionWorkerArgument)};
  SystemDesktop hostileDesktop(hostileCommand);
  ConversionWorkers workers(hostileDesktop, converter_);
  Bytes spinning = png_;
  const std::string marker = "hostile:idle-spin";
  spinning.insert(spinning.end(), marker.begin(), marker.end());
  // This picture must still be answered correctly: only then is the worker taken back, to spin
  // while idle.
  workers.convert(std::move(spinning), ImgFormat::png, ImgFormat::webp, false);
  const pid_t spinner = workers.pids().at(0);
  const std::chrono::nanoseconds before = cpuTimeOf(spinner);
  // 500 ms is well over the 250 ms that an idle worker may use after its reply, so the next loan
  // must refuse it.
  while (cpuTimeOf(spinner) - before < std::chrono::milliseconds(500))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(workers.convert(Bytes(png_), ImgFormat::png, ImgFormat::webp, false),
            inProcess(ImgFormat::webp));
  EXPECT_NE(workers.pids().at(0), spinner);
  EXPECT_EQ(children(), workers.pids());  // the spinner killed and reaped
}

TEST(ConversionTimeLimitTest, GrowsWithThePixelCount) {
  using std::chrono::seconds;
  // Megapixels are rounded up before 10 s for each is added to the floor of 60 s: 1 pixel and
  // 1,000,000 both count as one, and a single pixel more makes two, 80 s.
  EXPECT_EQ(conversionTimeLimit(1), seconds(70));
  EXPECT_EQ(conversionTimeLimit(1'000'000), seconds(70));
  EXPECT_EQ(conversionTimeLimit(1'000'001), seconds(80));
  // The largest picture counts as 100 megapixels, 60 + 1000 s, which leaves its share below a
  // worker's lifetime limit of 2400 s.
  EXPECT_EQ(conversionTimeLimit(ImgDataFormatConverter::kMaxPixels), seconds(1060));
}

// Started by hand, without a socket on its descriptor, the worker reads
// nothing and ends.
TEST(ConversionWorkerMainTest, RefusesToRunWithoutItsChannel) {
  const ChildProcessResult result = runChildProcess(kWorkerCommand, std::chrono::seconds(20));
  // The status for a descriptor that is not a socket, checked before the sandbox is entered; a
  // sandbox failure would give 3.
  EXPECT_EQ(result.exitCode, 2);
}

}  // namespace
}  // namespace tovrin
