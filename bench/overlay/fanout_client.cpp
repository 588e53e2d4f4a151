// WebSocket fan-out harness: N clients follow a server's /ws feed, spread over a few threads that
// each wait on their own epoll set (no library), so the measuring side costs little. Each round
// writes one trigger line to the server's stdin and times, per client, the arrival of the next
// text after the write (CLOCK_MONOTONIC, comparable across threads). Prints the latencies and the
// harness's own CPU time per round, so a reader can see what the harness itself can resolve.
//
// Usage: fanout_client PORT TRIGGER_FILE CLIENTS ROUNDS GREETING_TEXTS LINE_A LINE_B [THREADS]
//   TRIGGER_FILE   where the trigger lines go (the server's stdin, e.g. /proc/PID/fd/0)
//   GREETING_TEXTS how many texts a client receives on connecting before the changes
//   LINE_A/LINE_B  the trigger lines, alternated round by round ("%d" becomes the round number)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double cpu_ms() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);  // all threads
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "fanout_client: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

struct Client {
  int fd = -1;
  bool upgraded = false;
  std::string in;         // bytes not yet consumed
  std::uint64_t texts = 0;  // complete text messages received
};

// Consumes complete frames from c.in; returns the number of text messages completed.
int take_frames(Client& c) {
  int done = 0;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t avail = c.in.size() - pos;
    if (avail < 2) break;
    const auto* p = reinterpret_cast<const unsigned char*>(c.in.data() + pos);
    const bool fin = p[0] & 0x80;
    const int opcode = p[0] & 0x0f;
    std::uint64_t len = p[1] & 0x7f;
    std::size_t head = 2;
    if (p[1] & 0x80) head += 4;  // servers do not mask, but skip a key if one comes
    if (len == 126) {
      if (avail < 4) break;
      len = (std::uint64_t(p[2]) << 8) | p[3];
      head += 2;
    } else if (len == 127) {
      if (avail < 10) break;
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | p[2 + i];
      head += 8;
    }
    if (avail < head + len) break;
    if (fin && (opcode == 1 || opcode == 0)) ++done;  // a whole text (or the last piece of one)
    pos += head + len;
  }
  c.in.erase(0, pos);
  c.texts += done;
  return done;
}

// One thread's share of the clients.
struct Share {
  int ep = -1;
  std::vector<Client> clients;
  std::vector<double> latencies;  // this thread's receipts, in ms after the round's trigger
};

std::atomic<double> round_start{0};   // CLOCK_MONOTONIC ms of the current round's trigger
std::atomic<int> pending{0};           // receipts the current round still waits for
std::atomic<int> greeted{0};           // clients that have their greeting
std::atomic<bool> stopping{false};
std::mutex done_mutex;               // with `done`: the last receipt of a round wakes the main thread
std::condition_variable done;
std::uint64_t greeting = 0;

// Reads what is ready on one client; returns false on a fatal error (printed).
bool read_client(Share& share, Client& c) {
  static thread_local char buf[65536];
  const ssize_t got = read(c.fd, buf, sizeof buf);  // level-triggered: more comes on the next wait
  if (got == 0) {
    std::fprintf(stderr, "fanout_client: the server closed a feed\n");
    return false;
  }
  if (got < 0) {
    if (errno == EAGAIN) return true;
    std::fprintf(stderr, "fanout_client: read: %s\n", std::strerror(errno));
    return false;
  }
  c.in.append(buf, static_cast<std::size_t>(got));
  if (!c.upgraded) {
    const auto end = c.in.find("\r\n\r\n");
    if (end == std::string::npos) return true;
    if (c.in.compare(0, 12, "HTTP/1.1 101") != 0) {
      std::fprintf(stderr, "fanout_client: handshake refused: %s\n", c.in.substr(0, c.in.find('\r')).c_str());
      return false;
    }
    c.upgraded = true;
    c.in.erase(0, end + 4);
  }
  const std::uint64_t before = c.texts;
  take_frames(c);
  for (std::uint64_t t = before; t < c.texts; ++t) {
    if (t + 1 == greeting) greeted.fetch_add(1);
    if (t < greeting) continue;
    share.latencies.push_back(now_ms() - round_start.load());
    if (pending.fetch_sub(1) == 1) {
      std::lock_guard lock(done_mutex);
      done.notify_one();
    }
  }
  return true;
}

void serve(Share& share) {
  std::vector<epoll_event> events(256);
  while (!stopping.load()) {
    const int k = epoll_wait(share.ep, events.data(), static_cast<int>(events.size()), 50);
    if (k < 0 && errno != EINTR) die("epoll_wait");
    for (int e = 0; e < k; ++e)
      if (!read_client(share, share.clients[events[e].data.u32])) std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8 && argc != 9) {
    std::fprintf(stderr, "usage: fanout_client PORT TRIGGER_FILE CLIENTS ROUNDS GREETING_TEXTS LINE_A LINE_B [THREADS]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const char* trigger_file = argv[2];
  const int n = std::atoi(argv[3]);
  const int rounds = std::atoi(argv[4]);
  greeting = std::strtoull(argv[5], nullptr, 10);
  const std::string lines[2] = {argv[6], argv[7]};
  const int thread_count = std::max(1, argc > 8 ? std::atoi(argv[8]) : 4);

  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);

  const std::string request = "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<Share> shares(thread_count);
  for (auto& share : shares) {
    share.ep = epoll_create1(0);
    if (share.ep < 0) die("epoll_create1");
    share.latencies.reserve(static_cast<std::size_t>(n / thread_count + 1) * rounds);
  }
  for (int i = 0; i < n; ++i) {
    // Blocking connect and handshake write (loopback: immediate), then non-blocking reads.
    Share& share = shares[i % thread_count];
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) die("socket");
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("connect");
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) die("write");
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<std::uint32_t>(share.clients.size());
    if (epoll_ctl(share.ep, EPOLL_CTL_ADD, fd, &ev) != 0) die("epoll_ctl");
    share.clients.emplace_back().fd = fd;
  }
  // No change may come before the harness asks for one: a text after the greeting before the
  // first round counts against `pending` and is caught below.
  std::vector<std::thread> threads;
  for (auto& share : shares) threads.emplace_back([&share] { serve(share); });

  const double deadline = now_ms() + 60000;
  while (greeted.load() < n) {
    if (now_ms() > deadline) {
      std::fprintf(stderr, "fanout_client: only %d of %d clients greeted within 60 s\n", greeted.load(), n);
      return 1;
    }
    usleep(1000);
  }
  usleep(100000);
  if (pending.load() != 0) {
    std::fprintf(stderr, "fanout_client: a change came before the harness asked for one\n");
    return 1;
  }

  const int trigger = open(trigger_file, O_WRONLY);
  if (trigger < 0) die(trigger_file);
  std::vector<double> last_per_round;
  const double cpu_before = cpu_ms();
  for (int r = 0; r < rounds; ++r) {
    char line[512];
    std::snprintf(line, sizeof line, lines[r % 2].c_str(), r);
    const std::string text = std::string(line) + "\n";
    std::vector<std::size_t> marks;
    for (auto& share : shares) marks.push_back(share.latencies.size());
    pending.store(n);
    round_start.store(now_ms());
    if (write(trigger, text.data(), text.size()) != static_cast<ssize_t>(text.size())) die("trigger write");
    {
      std::unique_lock lock(done_mutex);
      if (!done.wait_for(lock, std::chrono::seconds(10), [] { return pending.load() <= 0; })) {
        std::fprintf(stderr, "fanout_client: round %d: %d clients got nothing within 10 s\n", r, pending.load());
        return 1;
      }
    }
    // Quiet between rounds, so each change is fanned out on its own; a second text for the same
    // change would drive `pending` below zero.
    usleep(20000);
    if (pending.load() != 0) {
      std::fprintf(stderr, "fanout_client: a client got two texts for one change\n");
      return 1;
    }
    double last = 0;
    for (std::size_t t = 0; t < shares.size(); ++t)
      for (std::size_t i = marks[t]; i < shares[t].latencies.size(); ++i) last = std::max(last, shares[t].latencies[i]);
    last_per_round.push_back(last);
  }
  const double cpu_per_round = (cpu_ms() - cpu_before) / rounds;
  stopping.store(true);
  for (auto& t : threads) t.join();
  std::vector<double> latencies;
  for (auto& share : shares) latencies.insert(latencies.end(), share.latencies.begin(), share.latencies.end());
  std::sort(latencies.begin(), latencies.end());
  std::sort(last_per_round.begin(), last_per_round.end());
  auto q = [](const std::vector<double>& v, double p) {
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
  };
  std::printf("clients %d rounds %d median %.2f p99 %.2f max %.2f last_median %.2f last_worst %.2f harness_cpu_ms_per_round %.2f\n",
              n, rounds, q(latencies, 0.5), q(latencies, 0.99), latencies.back(), q(last_per_round, 0.5),
              last_per_round.back(), cpu_per_round);
  return 0;
}
