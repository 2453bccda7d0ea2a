// A scripted permit server for the tests and the demo. It listens on
// 127.0.0.1 only, prints its port on the first line of standard output,
// checks answers the way a real server would, and can be told to
// misbehave. With -r it adds a line "+" when a connection begins and "-"
// when it ends, and "h" when it holds a connection (-H). It is never
// installed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "account.h"
#include "loopback.h"
#include "oracle.h"

namespace {

struct script {
  int port = 0;
  int connections = 1;
  std::string user = kUser;
  std::string password = kPassword;
  std::string challenge;
  const char *first_reply = nullptr;  // This replaces "AUTH <challenge>".
  const char *verdict = nullptr;      // This replaces the checked verdict.
  std::string close_after;            // It is "user" or "digest".
  bool reset = false;                 // The close sends RST instead of FIN.
  bool to_end = false;                // The log runs on after the verdict.
  const char *eol = "\n";
  bool split = false;         // Each reply goes in two writes.
  long garbage = 0;           // This many bytes of noise replace AUTH.
  const char *log = nullptr;  // Every byte received goes here.
  bool report = false;        // Each connection gets "+" and "-" lines.
  // The server is silent this many seconds after the answer, unless
  // SIGUSR1 or the client's hang-up ends the hold first.
  int hold = 0;
};

void usage() {
  std::fputs(
      "usage: permit_server [-CeRrs] [-a reply] [-c challenge] [-g bytes]\n"
      "       [-H seconds] [-n connections] [-o log] [-p port] [-u user]\n"
      "       [-v verdict] [-w password] [-x user|digest]\n",
      stderr);
  std::exit(2);
}

script parse(int argc, char **argv) {
  script s;
  int ch;
  while ((ch = getopt(argc, argv, "Ca:c:eg:H:n:o:p:Rrsu:v:w:x:")) != -1) {
    switch (ch) {
      case 'C':
        s.eol = "\r\n";
        break;
      case 'a':
        s.first_reply = optarg;
        break;
      case 'c':
        s.challenge = optarg;
        break;
      case 'e':
        s.to_end = true;
        break;
      case 'g':
        s.garbage = std::atol(optarg);
        break;
      case 'H':
        s.hold = std::atoi(optarg);
        break;
      case 'n':
        s.connections = std::atoi(optarg);
        break;
      case 'o':
        s.log = optarg;
        break;
      case 'p':
        s.port = std::atoi(optarg);
        break;
      case 'R':
        s.reset = true;
        break;
      case 'r':
        s.report = true;
        break;
      case 's':
        s.split = true;
        break;
      case 'u':
        s.user = optarg;
        break;
      case 'v':
        s.verdict = optarg;
        break;
      case 'w':
        s.password = optarg;
        break;
      case 'x':
        s.close_after = optarg;
        break;
      default:
        usage();
    }
  }
  return s;
}

std::string random_challenge() {
  unsigned char bytes[8] = {};
  FILE *f = std::fopen("/dev/urandom", "rb");
  if (f != nullptr) {
    if (std::fread(bytes, 1, sizeof(bytes), f) != sizeof(bytes))
      std::memset(bytes, 0x5a, sizeof(bytes));
    std::fclose(f);
  }
  char hex[2 * sizeof(bytes) + 1];
  for (size_t i = 0; i < sizeof(bytes); i++)
    std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
  return hex;
}

void write_all(int fd, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// read_line() reads one line, its newline included, and gives "" at the
// end of the connection.
std::string read_line(int fd, const script &s);

// reply() writes one reply. A split reply's second half goes out only
// once the client has answered the first, with its next line (left in
// *next) or its close, so that no read of the client's, however late,
// takes both halves. It returns whether the client's next line was read
// here.
bool reply(int fd, const script &s, const std::string &text,
           std::string *next) {
  std::string line = text + s.eol;
  if (!s.split) {
    write_all(fd, line);
    return false;
  }
  write_all(fd, line.substr(0, line.size() / 2));
  *next = read_line(fd, s);
  write_all(fd, line.substr(line.size() / 2));
  return true;
}

std::string read_line(int fd, const script &s) {
  std::string line;
  char c;
  while (line.size() < 4096 && read(fd, &c, 1) == 1) {
    line += c;
    if (c == '\n') break;
  }
  if (s.log != nullptr && !line.empty()) {
    FILE *f = std::fopen(s.log, "ab");
    if (f != nullptr) {
      std::fwrite(line.data(), 1, line.size(), f);
      std::fclose(f);
    }
  }
  return line;
}

void hang_up(int fd, const script &s) {
  if (s.reset) {
    struct linger lin = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lin, sizeof(lin));
  }
  close(fd);
}

std::string garbage(long size) {
  std::string noise;
  unsigned state = 12345;
  for (long i = 0; i < size; i++) {
    state = state * 1103515245u + 12345u;
    noise += static_cast<char>((state >> 16) & 0xff);
  }
  return noise;
}

// Splits "KEYWORD a b" at its last space, so that fields may hold spaces.
bool split_last(const std::string &line, std::string *head, std::string *tail) {
  size_t space = line.rfind(' ');
  if (space == std::string::npos) return false;
  *head = line.substr(0, space);
  *tail = line.substr(space + 1);
  return true;
}

std::string strip_eol(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  return line;
}

// judge() decides as a real server would: the answer must be the digest
// of the account's authentication string for the challenge it sent, over
// the first 255 bytes, as the client computes it.
std::string judge(const script &s, const std::string &user_line,
                  const std::string &answer, const std::string &peer) {
  std::string head, version, alt, given;
  if (!split_last(strip_eol(user_line), &head, &version) ||
      head.compare(0, 5, "USER ") != 0)
    return "ERROR malformed USER line";
  std::string name = head.substr(5);
  std::string line = strip_eol(answer);
  if (line.compare(0, 7, "PERMIT ") == 0) {
    given = line.substr(7);
  } else if (line.compare(0, 8, "IPERMIT ") != 0 ||
             !split_last(line.substr(8), &alt, &given)) {
    return "ERROR malformed answer";
  }
  std::string text = s.user;
  if (line[0] == 'I') text += ":" + alt;
  text += ":" + s.challenge + ":" + s.password;
  int v = std::atoi(version.c_str());
  if (name != s.user || (v != 1 && v != 2) ||
      digest_hex(v, text.substr(0, 255)) != given)
    return "ERROR permission denied";
  return "OK access granted to " + (line[0] == 'I' ? alt : peer);
}

// The reports let the harness wait for a connection it saw begin to
// end.
void report(const script &s, const char *event) {
  if (!s.report) return;
  std::printf("%s\n", event);
  std::fflush(stdout);
}

void released(int) {}

// The server stays silent until it is told to go on by SIGUSR1, which is
// blocked everywhere but here, or until the client hangs up or the time
// is out.
void hold(int fd, const script &s) {
  report(s, "h");
  sigset_t open;
  sigemptyset(&open);
  pollfd peer = {fd, POLLIN, 0};
  timespec limit = {s.hold, 0};
  ppoll(&peer, 1, &limit, &open);
}

void serve(int fd, const script &s, const std::string &peer) {
  std::string user_line = read_line(fd, s);
  if (user_line.empty() || s.close_after == "user") return hang_up(fd, s);
  if (s.garbage > 0) {
    write_all(fd, garbage(s.garbage));
    return hang_up(fd, s);
  }
  std::string answer;
  if (!reply(fd, s, s.first_reply ? s.first_reply : "AUTH " + s.challenge,
             &answer))
    answer = read_line(fd, s);
  if (answer.empty() || s.close_after == "digest") return hang_up(fd, s);
  if (s.hold > 0) hold(fd, s);
  std::string next;
  bool ended =
      reply(fd, s, s.verdict ? s.verdict : judge(s, user_line, answer, peer),
            &next) &&
      next.empty();
  // Whatever else the client sends before it hangs up is logged too.
  while (s.to_end && !ended) ended = read_line(fd, s).empty();
  hang_up(fd, s);
}

}  // namespace

int main(int argc, char **argv) {
  script s = parse(argc, argv);
  if (s.first_reply != nullptr && std::strncmp(s.first_reply, "AUTH ", 5) == 0)
    s.challenge = s.first_reply + 5;
  else if (s.challenge.empty())
    s.challenge = random_challenge();
  alarm(120);  // A test server must never outlive a forgotten test.
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, nullptr);
  signal(SIGUSR1, released);

  int port = 0;
  int listener = loopback_socket(s.port, 8, &port);
  if (listener < 0) {
    std::perror("permit_server");
    return 1;
  }
  std::printf("%d\n", port);
  std::fflush(stdout);

  for (int served = 0; served < s.connections; served++) {
    sockaddr_in from{};
    socklen_t from_len = sizeof(from);
    int fd = accept(listener, reinterpret_cast<sockaddr *>(&from), &from_len);
    if (fd < 0) continue;
    report(s, "+");
    serve(fd, s, inet_ntoa(from.sin_addr));
    report(s, "-");
  }
  close(listener);
  return 0;
}
