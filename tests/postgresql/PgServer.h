#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "journal/postgresql/PgError.h"

namespace xmodemq::test {

// A PostgreSQL server of the test program's own: initdb and pg_ctl from
// `pg_config --bindir`, run as the postgres user (through runuser) when the
// tests run as root, its data and its Unix socket in a temporary folder that
// that user owns, no TCP at all (listen_addresses = ''), fsync off. The
// superuser "postgres" connects over the socket without a password; every
// other role needs its password (scram-sha-256). One server per program (a
// gtest Environment), stopped and its folder removed after the last test,
// whatever the tests did.
class PgServer {
 public:
  // Starts one; nullptr and `why` when this machine cannot.
  static std::unique_ptr<PgServer> Start(std::string& why);
  ~PgServer();
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  // postgresql://USER[:PASSWORD]@SOCKET-FOLDER/DATABASE
  std::string Address(const std::string& database, const std::string& user = "postgres",
                      const std::string& password = "") const;
  // The address of a new journal as the command reaches it: the role of
  // doc/postgresql-role.sql (made once, with kRolePassword, in the database
  // "xmodemq"), in a schema `schema` of its own that the role owns.
  std::string JournalAddress(const std::string& schema);
  // A new, empty database (its name is the test's to choose).
  void CreateDatabase(const std::string& name) const;
  // pg_ctl stop -m fast (the sessions are ended), and start again.
  void Stop();
  void Restart();

 private:
  PgServer() = default;
  // Runs pg_ctl or initdb, as the server's user; its output in the log.
  bool Run(const std::string& program, const std::vector<std::string>& args) const;

  std::string bin_, folder_;
  bool as_postgres_ = false, running_ = false, role_made_ = false;
};

// The password of the least-privilege role: never to be shown.
inline constexpr const char* kRolePassword = "R1ght-pass";

// The program's server, started by the first call; nullptr when it could not start, and why.
PgServer* TheServer();
const std::string& WhyNoServer();

// The PgError that `run` throws; when none comes, a failure of the test (and
// an error of no kind it expects).
template <typename F>
PgError Thrown(F run) {
  try {
    run();
  } catch (const PgError& e) {
    return e;
  }
  ADD_FAILURE() << "no PgError";
  return PgError(PgError::Kind::kOther, "");
}

}  // namespace xmodemq::test

// At the top of a test that needs the server: without one, the test is
// skipped and says why; in CI (CI=true) it fails instead.
#define XMQ_NEED_POSTGRESQL()                                                         \
  do {                                                                                \
    if (::xmodemq::test::TheServer() == nullptr) {                                    \
      const char* ci = std::getenv("CI");                                             \
      if (ci != nullptr && std::string(ci) == "true")                                 \
        FAIL() << "PostgreSQL est requis en CI : " << ::xmodemq::test::WhyNoServer(); \
      GTEST_SKIP() << "sans PostgreSQL : " << ::xmodemq::test::WhyNoServer();         \
    }                                                                                 \
  } while (false)
