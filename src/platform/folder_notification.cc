#include "platform/folder_notification.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "catalogue/messages.h"
#include "platform/notification_client.h"

namespace tovrin {
namespace {

constexpr int kReportFd = 3;
// What the waiter reports on its pipe before it starts waiting.
constexpr char kPosted = 'y';     // the server took the notification
constexpr char kNotPosted = 'n';  // nothing sent: the run posts it itself
constexpr char kTried = 'x';      // sent, but the server gave no id
// The run waits for the waiter's report at most this long: connecting and
// posting are each bounded by 5 s.
constexpr int kReportTimeoutMs = 12000;
constexpr guint kWaitSeconds = 600;
// A file manager started on demand may take its time to answer.
constexpr int kShowFoldersTimeoutMs = 25000;

// The program itself, as the kernel sees it.
std::optional<std::string> ownExecutable() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path.string();
}

// Runs in the detached grandchild between fork and exec, so it uses only
// async-signal-safe calls: standard streams on /dev/null, the report pipe
// as descriptor 3 and nothing else of the run's, not even its folder.
[[noreturn]] void becomeWaiter(int reportFd, char* const* argv, int maxFd) {
  const int pipeFd = fcntl(reportFd, F_DUPFD, 10);
  const int null = open("/dev/null", O_RDWR);
  if (pipeFd < 0 || null < 0) _exit(127);
  for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
  dup2(pipeFd, kReportFd);
  if (close_range(kReportFd + 1, ~0U, 0) != 0) {
    for (int fd = kReportFd + 1; fd < maxFd; ++fd) close(fd);
  }
  if (chdir("/") != 0) _exit(127);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execv("/proc/self/exe", argv);
  _exit(127);
}

// Reads the waiter's one-byte report; kNotPosted when it ended without one.
char waiterReport(int fd) {
  pollfd ready{fd, POLLIN, 0};
  char report = kNotPosted;
  int n;
  do {
    n = poll(&ready, 1, kReportTimeoutMs);
  } while (n < 0 && errno == EINTR);
  // A waiter that has not answered in time may still post: do not post twice.
  if (n == 0) return kTried;
  if (n > 0 && read(fd, &report, 1) != 1) report = kNotPosted;
  return report;
}

// --- The waiter ---------------------------------------------------------------

struct Waiter {
  GMainLoop* loop = nullptr;
  NotificationClient* client = nullptr;
  guint32 id = 0;  // 0 until the server has answered
  std::vector<std::string> folders;
  std::string activationToken;
};

// Only to the pipe the run made: started by hand, descriptor 3 may be
// anything the shell left open.
void report(char byte) {
  struct stat status {};
  if (fstat(kReportFd, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  if (write(kReportFd, &byte, 1) != 1) {
    // The run gave up waiting; nothing is left to tell.
  }
  close(kReportFd);
}

// Opens each folder with the desktop's default program, without a shell.
void openWithLauncher(const Waiter& waiter) {
  gchar* gio = g_find_program_in_path("gio");
  for (const std::string& folder : waiter.folders) {
    const std::string uri = fileUri(folder);
    std::vector<const char*> argv;
    if (gio != nullptr) {
      argv = {gio, "open", uri.c_str(), nullptr};
    } else {
      argv = {"xdg-open", folder.c_str(), nullptr};
    }
    gchar** env = g_get_environ();
    if (!waiter.activationToken.empty()) {
      env = g_environ_setenv(env, "XDG_ACTIVATION_TOKEN", waiter.activationToken.c_str(), TRUE);
      env = g_environ_setenv(env, "DESKTOP_STARTUP_ID", waiter.activationToken.c_str(), TRUE);
    }
    g_spawn_async(nullptr, const_cast<gchar**>(argv.data()), env,
                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                           G_SPAWN_STDERR_TO_DEV_NULL),
                  nullptr, nullptr, nullptr, nullptr);
    g_strfreev(env);
  }
  g_free(gio);
}

// The file manager's own interface first (it opens every folder in one
// window), else a launcher.
// A series packed into an archive is shown as that file, selected in its
// folder (ShowItems); a folder as itself.
void openFolders(const Waiter& waiter) {
  std::vector<std::string> folders;
  std::vector<std::string> items;
  for (const std::string& path : waiter.folders) {
    std::error_code error;
    (std::filesystem::is_directory(path, error) ? folders : items).push_back(fileUri(path));
  }
  const auto shown = [&](const std::vector<std::string>& uris, bool asItems) {
    return uris.empty() || waiter.client->showFolders(uris, waiter.activationToken,
                                                      kShowFoldersTimeoutMs, asItems);
  };
  if (shown(folders, false) && shown(items, true)) return;
  openWithLauncher(waiter);
}

// One event of the server, taken over to the main loop: there the id is
// known, since the loop runs only once the server has answered.
struct PendingEvent {
  Waiter* waiter;
  NotificationClient::Event event;
};

gboolean onEvent(gpointer data) {
  using Kind = NotificationClient::Event::Kind;
  const auto* pending = static_cast<PendingEvent*>(data);
  Waiter& waiter = *pending->waiter;
  const NotificationClient::Event& event = pending->event;
  if (event.kind == Kind::busClosed) {
    g_main_loop_quit(waiter.loop);
  } else if (event.id == waiter.id && event.kind == Kind::closed) {
    g_main_loop_quit(waiter.loop);
  } else if (event.id == waiter.id && event.kind == Kind::activationToken) {
    waiter.activationToken = event.text;
  } else if (event.id == waiter.id && event.kind == Kind::actionInvoked &&
             (event.text == "default" || event.text == kOpenFolderAction)) {
    openFolders(waiter);
    g_main_loop_quit(waiter.loop);
  }
  return G_SOURCE_REMOVE;
}

void deletePendingEvent(gpointer data) { delete static_cast<PendingEvent*>(data); }

gboolean onTimeout(gpointer data) {
  g_main_loop_quit(static_cast<Waiter*>(data)->loop);
  return G_SOURCE_REMOVE;
}

// Posts the notification; its id, or 0 when the server gave none.
guint32 post(NotificationClient& client, const std::string& body, const std::string& image) {
  NotificationClient::Notification notification;
  notification.body = body;
  notification.actions = {{"default", notice::kOpenFolderLabel},
                          {kOpenFolderAction, notice::kOpenFolderLabel}};
  if (!image.empty()) notification.hints.push_back({"image-path", image});
  return client.notify(notification);
}

}  // namespace

bool postFolderNotification(const std::string& body,
                            const std::vector<std::filesystem::path>& folders) {
  const std::optional<std::string> executable = ownExecutable();
  if (!executable || folders.empty()) return false;
  // Everything the child needs is made before the fork.
  std::vector<std::string> args = {*executable, std::string(kFolderWaiterArgument), body,
                                   firstPageUri(folders.front())};
  for (const auto& folder : folders) args.push_back(folder.string());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const long openMax = sysconf(_SC_OPEN_MAX);
  const int maxFd = static_cast<int>(std::clamp(openMax, 64L, 65536L));

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    // Its own session, and the grandchild an orphan: the run neither waits
    // for it nor is waited on, and a closed terminal does not reach it.
    setsid();
    const pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    becomeWaiter(pipeFds[1], argv.data(), maxFd);
  }
  close(pipeFds[1]);
  if (child < 0) {
    close(pipeFds[0]);
    return false;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const char reported = waiterReport(pipeFds[0]);
  close(pipeFds[0]);
  return reported != kNotPosted;
}

int runFolderWaiter(int argc, char** argv) {
  if (argc < 5) {
    report(kNotPosted);
    return 2;
  }
  Waiter waiter;
  for (int i = 4; i < argc; ++i) waiter.folders.emplace_back(argv[i]);
  waiter.loop = g_main_loop_new(nullptr, FALSE);
  {
    SessionBus bus;
    NotificationClient client(bus);
    waiter.client = &client;
    if (!client.reachable()) {
      report(kNotPosted);
      g_main_loop_unref(waiter.loop);
      return 1;
    }
    // Heard before posting, so that no answer of the server is missed.
    client.listen([&waiter](const NotificationClient::Event& event) {
      g_idle_add_full(G_PRIORITY_DEFAULT, onEvent, new PendingEvent{&waiter, event},
                      deletePendingEvent);
    });
    waiter.id = post(client, argv[2], argv[3]);
    report(waiter.id != 0 ? kPosted : kTried);
    if (waiter.id != 0) {
      g_timeout_add_seconds(kWaitSeconds, onTimeout, &waiter);
      g_main_loop_run(waiter.loop);
    }
  }
  g_main_loop_unref(waiter.loop);
  // Events still queued for the loop are never run: the process ends here.
  return 0;
}

std::string firstPageUri(const std::filesystem::path& folder) {
  std::error_code error;
  std::optional<std::filesystem::path> first;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::filesystem::path& path = it->path();
    if (path.filename().string().starts_with('.') || !it->is_regular_file(error)) continue;
    if (!first || path.filename() < first->filename()) first = path;
  }
  return first ? fileUri(*first) : std::string();
}

std::string fileUri(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri == nullptr) return std::string();
  std::string result = uri;
  g_free(uri);
  return result;
}

}  // namespace tovrin
