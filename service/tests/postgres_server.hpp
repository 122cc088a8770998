// A PostgreSQL server of the tests' own: initdb into a temporary folder, listening only on a Unix
// socket there, started once per test program and stopped (and removed) at its end. The server
// will not run as root, so under root (CI) the folder and the server belong to the `postgres`
// user that Debian's package creates. Each test takes a fresh database of it.
#pragma once

#include <libpq-fe.h>

#include <glob.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace parsolet::service::test_support {

class PostgresServer {
 public:
  // The server, started at the first call; throws when it cannot be started.
  static PostgresServer& shared() {
    static PostgresServer server;
    return server;
  }

  // A URL of a new, empty database.
  std::string fresh_database() {
    std::string name = "t" + std::to_string(++databases_);
    run_sql("CREATE DATABASE " + name);
    return url(name);
  }
  std::string url(const std::string& database) const {
    return "postgresql:///" + database + "?host=" + folder_.string() + "&port=" + std::to_string(port_) + "&user=parsolet";
  }
  void run_sql(const std::string& sql, const std::string& database = "postgres") const {
    PGconn* connection = PQconnectdb(url(database).c_str());
    std::unique_ptr<PGconn, decltype(&PQfinish)> owned(connection, &PQfinish);
    if (PQstatus(connection) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(connection));
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(connection, sql.c_str()), &PQclear);
    auto status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw std::runtime_error(PQerrorMessage(connection));
  }

  ~PostgresServer() {
    if (server_ > 0) {
      ::kill(server_, SIGINT);  // fast shutdown
      int status = 0;
      ::waitpid(server_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  PostgresServer() {
    std::string bin = binaries();
    char pattern[] = "/tmp/parsolet-pg-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("no temporary folder for the database server");
    folder_ = pattern;
    if (::geteuid() == 0) {
      passwd* user = ::getpwnam("postgres");
      if (!user) throw std::runtime_error("running as root, and there is no postgres user to run the server as");
      uid_ = user->pw_uid;
      gid_ = user->pw_gid;
      if (::chown(folder_.c_str(), uid_, gid_) != 0) throw std::runtime_error("cannot hand the folder to postgres");
    }
    ::chmod(folder_.c_str(), 0755);
    port_ = 20000 + static_cast<int>(::getpid() % 20000);
    std::string data = (folder_ / "data").string();
    if (spawn({bin + "/initdb", "-D", data, "-A", "trust", "-U", "parsolet", "-E", "UTF8", "--no-sync", "--no-instructions"},
              true) != 0) {
      throw std::runtime_error("initdb failed");
    }
    server_ = static_cast<pid_t>(spawn({bin + "/postgres", "-D", data, "-k", folder_.string(), "-p", std::to_string(port_),
                                        "-c", "listen_addresses=", "-c", "fsync=off", "-c", "synchronous_commit=off",
                                        "-c", "full_page_writes=off", "-c", "max_connections=200"},
                                       false));
    for (int tries = 0; tries < 300; ++tries) {
      if (PQping(url("postgres").c_str()) == PQPING_OK) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("the database server did not start");
  }

  static std::string binaries() {
    glob_t found{};
    std::string bin;
    if (::glob("/usr/lib/postgresql/*/bin/postgres", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
      bin = std::filesystem::path(found.gl_pathv[found.gl_pathc - 1]).parent_path().string();
    }
    ::globfree(&found);
    if (bin.empty()) throw std::runtime_error("no PostgreSQL server installed (scripts/setup installs postgresql-15)");
    return bin;
  }

  // Runs a program as the server's user: waits for it when `wait`, else answers its pid.
  int spawn(const std::vector<std::string>& arguments, bool wait) const {
    pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
      if (uid_ != 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0) ::_exit(126);
      }
      if (::chdir(folder_.c_str()) != 0) ::_exit(126);
      std::FILE* log = std::fopen((folder_ / "server.log").c_str(), "a");
      if (log) {
        ::dup2(::fileno(log), 1);
        ::dup2(::fileno(log), 2);
      }
      std::vector<char*> argv;
      for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    if (!wait) return child;
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }

  std::filesystem::path folder_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  int port_ = 0;
  pid_t server_ = 0;
  int databases_ = 0;
};

}  // namespace parsolet::service::test_support
