// For tests only: runs tests/support/http_server.py on 127.0.0.1 for the
// lifetime of the object, serving files of its own temporary folder plus a
// JSON script of special answers, and records every request target and its
// headers.
// Header-only so that only the test executable carries it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "address/url.h"
#include "platform/test_support.h"

namespace tovrin {

class TestHttpServer {
 public:
  explicit TestHttpServer(std::filesystem::path serverScript = defaultServerScript()) {
    char pattern[] = "/tmp/tovrin_http_XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::filesystem::create_directory(root());
    try {
      start(serverScript);
    } catch (...) {
      stop();
      throw;
    }
  }

  ~TestHttpServer() { stop(); }

  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path; path starts with "/".
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  // The folder whose files are served at "/".
  std::filesystem::path root() const { return dir_ / "root"; }

  // Places `content` at root()/relativePath, making folders as needed.
  void writeFile(const std::filesystem::path& relativePath, std::string_view content) const {
    std::filesystem::path file = root() / relativePath;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }

  // Replaces the script of special answers (see http_server.py); it is read
  // again on every request.
  void setScript(std::string_view json) const {
    std::ofstream(dir_ / "script.json", std::ios::binary) << json;
  }

  // Every request target (path and query) so far, in order.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_ / "requests.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The headers of every request so far, in order (names as sent).
  std::vector<std::map<std::string, std::string>> requestHeaders() const {
    std::vector<std::map<std::string, std::string>> all;
    std::ifstream in(dir_ / "headers.jsonl");
    for (std::string line; std::getline(in, line);) {
      all.push_back(
          nlohmann::json::parse(line)["headers"].get<std::map<std::string, std::string>>());
    }
    return all;
  }

  // The header lines of every request so far, in order, each as (name,
  // value): a name sent twice appears twice.
  std::vector<std::vector<std::pair<std::string, std::string>>> requestHeaderLines() const {
    std::vector<std::vector<std::pair<std::string, std::string>>> all;
    std::ifstream in(dir_ / "headers.jsonl");
    for (std::string line; std::getline(in, line);) {
      all.emplace_back();
      const nlohmann::json request = nlohmann::json::parse(line);
      for (const auto& pair : request.at("lines")) {
        all.back().emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
    }
    return all;
  }

  void clearRequests() const {
    std::ofstream(dir_ / "requests.txt", std::ios::trunc);
    std::ofstream(dir_ / "headers.jsonl", std::ios::trunc);
  }

  static std::filesystem::path defaultServerScript() {
#ifdef TOVRIN_SOURCE_DIR
    return std::filesystem::path(TOVRIN_SOURCE_DIR) / "tests/support/http_server.py";
#else
    return "tests/support/http_server.py";
#endif
  }

 private:
  void stop() {
    if (stdinFd_ >= 0) close(stdinFd_);  // the server ends at end of its input
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  void start(const std::filesystem::path& serverScript) {
    int out[2];
    int in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    std::string root = this->root().string();
    std::string script = (dir_ / "script.json").string();
    std::string requests = (dir_ / "requests.txt").string();
    std::string headers = (dir_ / "headers.jsonl").string();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      execl("/usr/bin/python3", "python3", serverScript.c_str(), "--root", root.c_str(), "--script",
            script.c_str(), "--requests", requests.c_str(), "--headers", headers.c_str(),
            "--exit-on-stdin-eof", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdinFd_ = in[1];
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    if (pid_ < 0 || line.empty()) throw std::runtime_error("test HTTP server did not start");
    port_ = std::stoi(line);
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int port_ = 0;
};

// A suite whose tests share one server, started before the first test and
// stopped after the last; each test starts with no request recorded and an
// empty script.
class TestHttpServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new TestHttpServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    server->clearRequests();
    server->setScript("{}");
  }

  inline static TestHttpServer* server = nullptr;
};

// A suite that downloads from the shared server, with a fresh folder for
// the bodies spilled to files.
class TransferSuite : public TestHttpServerSuite {
 protected:
  static Url url(const std::string& path) { return *Url::parse(server->url(path)); }

  testing::TempDir spill;
  const std::filesystem::path& spillDir = spill.path();
};

}  // namespace tovrin
