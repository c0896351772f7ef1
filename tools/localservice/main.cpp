// localservice: the local stand-in for the support service in tests.
//
//   localservice --port N [--bind ADDR] [--cert C --key K] --scenario S.json
//                --log requests.jsonl [--root DIR] [--port-file F]
//
// Serves HTTPS with the given certificate (plain HTTP when --cert and --key
// are left out) on ADDR (default 127.0.0.1) port N; N = 0 takes a free port,
// written to --port-file. Answers as the scenario file says (scenario.h),
// appends each request to the log and prints the single line "ready" on
// standard output once it listens. SIGHUP reads the scenario file again
// (answer lists start over; "reloaded" or the error goes to standard error);
// SIGTERM and SIGINT stop it.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "tools/localservice/request_log.h"
#include "tools/localservice/responder.h"
#include "tools/localservice/scenario.h"

namespace {

struct Options {
  int port = -1;
  std::string bind = "127.0.0.1";
  std::string cert, key, scenario, log, root, portFile;
};

[[noreturn]] void Usage(const std::string& why) {
  std::fprintf(stderr,
               "localservice: %s\nusage: localservice --port N [--bind ADDR] [--cert C --key K] "
               "--scenario S.json --log requests.jsonl [--root DIR] [--port-file F]\n",
               why.c_str());
  std::exit(2);
}

Options ParseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) Usage("missing value after " + a);
    std::string v = argv[++i];
    if (a == "--port") {
      char* end = nullptr;
      long p = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || p < 0 || p > 65535) Usage("bad port " + v);
      o.port = static_cast<int>(p);
    } else if (a == "--bind") o.bind = v;
    else if (a == "--cert") o.cert = v;
    else if (a == "--key") o.key = v;
    else if (a == "--scenario") o.scenario = v;
    else if (a == "--log") o.log = v;
    else if (a == "--root") o.root = v;
    else if (a == "--port-file") o.portFile = v;
    else Usage("unknown option " + a);
  }
  if (o.port < 0) Usage("--port is required");
  if (o.scenario.empty() || o.log.empty()) Usage("--scenario and --log are required");
  if (o.cert.empty() != o.key.empty()) Usage("--cert and --key go together");
  return o;
}

bool WritePortFile(const std::string& path, int port) {
  std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return false;
  bool ok = std::fprintf(f, "%d\n", port) > 0;
  ok = std::fclose(f) == 0 && ok;
  return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt = ParseArgs(argc, argv);

  // Signals are taken by one thread with sigwait; every other thread,
  // including the server's pool, inherits the blocked mask.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGHUP);
  sigaddset(&sigs, SIGTERM);
  sigaddset(&sigs, SIGINT);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto scenario = localservice::Scenario::Load(opt.scenario);
  if (!scenario) {
    std::fprintf(stderr, "localservice: %s\n", scenario.error().text().c_str());
    return 1;
  }
  localservice::RequestLog log;
  if (auto s = log.Open(opt.log); !s) {
    std::fprintf(stderr, "localservice: %s\n", s.error().text().c_str());
    return 1;
  }
  localservice::Responder responder(opt.root, log);
  responder.SetScenario(*scenario);

  std::unique_ptr<httplib::Server> server;
  if (opt.cert.empty()) {
    server = std::make_unique<httplib::Server>();
  } else {
    server = std::make_unique<httplib::SSLServer>(opt.cert.c_str(), opt.key.c_str());
  }
  if (!server->is_valid()) {
    std::fprintf(stderr, "localservice: cannot use certificate %s with key %s\n", opt.cert.c_str(),
                 opt.key.c_str());
    return 1;
  }
  auto handler = [&responder](const httplib::Request& req, httplib::Response& res) {
    responder.Handle(req, res);
  };
  // The library's default socket options share the port (SO_REUSEPORT): a
  // second service on a port in use would say "ready" and take part of its
  // connections. Only SO_REUSEADDR, so a port in use is refused.
  server->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // An answer goes out as a header write and a body write; with Nagle's rule
  // the body waits for the client's delayed acknowledgement (40 ms here), a
  // stall no real service shows on every request.
  server->set_tcp_nodelay(true);
  server->Get(".*", handler);
  server->Post(".*", handler);
  server->Put(".*", handler);
  server->Patch(".*", handler);
  server->Delete(".*", handler);
  server->Options(".*", handler);

  int port = opt.port;
  errno = 0;
  if (port == 0) {
    port = server->bind_to_any_port(opt.bind);
  } else if (!server->bind_to_port(opt.bind, port)) {
    port = -1;
  }
  if (port <= 0) {
    int err = errno;
    std::string why = err == EADDRINUSE ? "the port is in use by another program; choose another port"
                      : err           ? std::strerror(err)
                                      : "the address cannot be used";
    std::fprintf(stderr, "localservice: cannot listen on %s port %d: %s\n", opt.bind.c_str(), opt.port,
                 why.c_str());
    return 1;
  }
  responder.SetPort(port);
  if (!opt.portFile.empty() && !WritePortFile(opt.portFile, port)) {
    std::fprintf(stderr, "localservice: cannot write %s\n", opt.portFile.c_str());
    return 1;
  }

  std::thread signals([&] {
    for (;;) {
      int sig = 0;
      if (sigwait(&sigs, &sig) != 0) continue;
      if (sig == SIGHUP) {
        auto again = localservice::Scenario::Load(opt.scenario);
        if (again) {
          responder.SetScenario(*again);
          std::fprintf(stderr, "reloaded\n");
        } else {
          std::fprintf(stderr, "reload failed: %s\n", again.error().text().c_str());
        }
        std::fflush(stderr);
        continue;
      }
      responder.Stop();
      server->stop();
      return;
    }
  });

  std::printf("ready\n");
  std::fflush(stdout);
  bool ok = server->listen_after_bind();
  if (signals.joinable()) {
    if (ok) {
      signals.join();
    } else {
      signals.detach();
    }
  }
  return ok ? 0 : 1;
}
