// The PostgreSQL journal: its address and its errors without a server; then
// against the test program's own server the connection and its failures, the
// schema steps, the never-twice reservation, the least-privilege role.
#include <gmock/gmock.h>

#include <barrier>
#include <map>
#include <thread>

#include "journal/postgresql/LibPq.h"
#include "journal/postgresql/PgAddress.h"
#include "journal/postgresql/PgConnection.h"
#include "journal/postgresql/PgNeverTwice.h"
#include "journal/postgresql/PgSchema.h"
#include "postgresql/PgServer.h"

namespace xmodemq {
namespace {

using test::TheServer;
using test::Thrown;
using Kind = SendVerdict::Kind;
using ::testing::HasSubstr;

std::map<std::string, std::string> Parameters(const std::string& address) {
  const auto list = ConnectionParameters(address, PgLimits{});
  return {list.begin(), list.end()};
}

TEST(PgAddress, TlsForEveryHostThatIsNotLocal) {
  ::unsetenv("PGHOST");
  struct Row {
    const char* address;
    const char* sslmode;  // "" when the parameter must be absent
  };
  const Row rows[] = {
      {"postgresql://db.example/journal", "verify-full"},
      {"postgresql://xmq:pw@10.1.2.3:5433/journal", "verify-full"},
      {"postgresql://localhost/journal", ""},
      {"postgresql://127.0.0.1/journal", ""},
      {"postgresql://127.10.20.30/journal", ""},
      {"postgresql://[::1]/journal", ""},
      {"postgresql:///journal", ""},
      {"postgresql://%2Fvar%2Frun%2Fpostgresql/journal", ""},
      {"postgresql:///journal?host=/tmp", ""},
      // Any host of a list that is remote.
      {"postgresql://localhost,db.example/journal", "verify-full"},
      {"postgresql://db.example,localhost/journal", "verify-full"},
      // Look-alikes of the loopback.
      {"postgresql://127.0.0.1.example.com/journal", "verify-full"},
      {"postgresql://127.0.0/journal", "verify-full"},
      {"postgresql://localhost.example/journal", "verify-full"},
      // hostaddr is where libpq connects.
      {"host=localhost hostaddr=192.0.2.7 dbname=journal", "verify-full"},
      {"host=db.example hostaddr=127.0.0.1 dbname=journal", ""},
      // The address's own choice holds.
      {"postgresql://db.example/journal?sslmode=require", "require"},
      {"host=db.example sslmode=disable", "disable"},
      {"postgresql://localhost/journal?sslmode=verify-ca", "verify-ca"},
      // A service's file says where it is, and its sslmode.
      {"postgresql:///?service=cabinet", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    const auto set = Parameters(row.address);
    const auto found = set.find("sslmode");
    EXPECT_EQ(found == set.end() ? "" : found->second, row.sslmode);
  }
  ::setenv("PGHOST", "db.example", 1);
  EXPECT_EQ(Parameters("dbname=journal")["sslmode"], "verify-full");
  EXPECT_FALSE(Parameters("postgresql:///?service=cabinet").contains("sslmode"));
  ::setenv("PGHOST", "/run/postgresql", 1);
  EXPECT_FALSE(Parameters("dbname=journal").contains("sslmode"));
  ::unsetenv("PGHOST");
}

TEST(PgAddress, ConnectTimeoutDefaultsAndKeepsTheAddressOwn) {
  EXPECT_EQ(Parameters("postgresql:///journal")["connect_timeout"], "10");
  EXPECT_EQ(Parameters("postgresql:///journal?connect_timeout=3")["connect_timeout"], "3");
  EXPECT_EQ(Parameters("postgresql:///journal")["tcp_user_timeout"], "30000");
  EXPECT_EQ(Parameters("postgresql:///journal")["keepalives_idle"], "10");
  EXPECT_EQ(Parameters("postgresql:///journal?keepalives_idle=60")["keepalives_idle"], "60");
  EXPECT_EQ(ConnectionParameters("dbname=j", PgLimits{std::chrono::seconds(4)}).front(),
            (std::pair<std::string, std::string>("connect_timeout", "4")));
  const auto set = Parameters("postgresql://xmq@db.example:5433/journal?application_name=x");
  EXPECT_EQ(set.at("host"), "db.example");
  EXPECT_EQ(set.at("port"), "5433");
  EXPECT_EQ(set.at("dbname"), "journal");
  EXPECT_EQ(set.at("user"), "xmq");
  EXPECT_EQ(set.at("application_name"), "x");
}

TEST(PgAddress, NoTextShowsThePassword) {
  struct Row {
    const char* address;
    const char* secret;
  };
  const Row rows[] = {
      {"postgresql://xmq:S3cret-pw@db.example/journal", "S3cret-pw"},
      {"postgresql://xmq:p%40ss%2Fw0rd@db.example/journal", "p@ss/w0rd"},
      {"postgresql://xmq:p%40ss%2Fw0rd@db.example/journal", "p%40ss%2Fw0rd"},
      {"host=db.example password=Tr1cky-one dbname=journal", "Tr1cky-one"},
      // As a URI would carry it: "@" encoded, "_" and "~" as they are.
      {"host=db.example password=my_p@ss~ dbname=journal", "my_p%40ss~"},
      {"postgresql://db.example/journal?password=Qu3ry-pw", "Qu3ry-pw"},
      // Unreadable by libpq: the password as written goes all the same.
      {"postgresql://xmq:Br0ken-pw@db.example/journal?nonsense=1", "Br0ken-pw"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    const std::string said =
        WithoutPassword(std::string("echo: ") + row.address + " / " + row.secret, row.address);
    EXPECT_EQ(said.find(row.secret), std::string::npos) << said;
    EXPECT_NE(said.find("db.example"), std::string::npos) << said;
    const std::string described = DescribeAddress(row.address);
    EXPECT_EQ(described.find(row.secret), std::string::npos) << described;
    try {
      ConnectionParameters(row.address, PgLimits{});
    } catch (const PgError& e) {
      EXPECT_EQ(std::string(e.what()).find(row.secret), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(DescribeAddress("postgresql://xmq:pw@db.example:5433/journal"),
            "base « journal » sur db.example:5433, rôle xmq");
  // One line: libpq's own line end is left out.
  EXPECT_STREQ(
      Thrown([] { ConnectionParameters("postgresql://x/j?nonsense=1", PgLimits{}); }).what(),
      "adresse PostgreSQL illisible : invalid URI query parameter: \"nonsense\"");
}

TEST(PgError, KindFromSqlState) {
  using Kind = PgError::Kind;
  const std::pair<const char*, Kind> rows[] = {
      {"", Kind::kUnreachable},      {"08006", Kind::kUnreachable}, {"08001", Kind::kUnreachable},
      {"57P01", Kind::kUnreachable}, {"57P03", Kind::kUnreachable}, {"28P01", Kind::kRefused},
      {"28000", Kind::kRefused},     {"42501", Kind::kRefused},     {"57014", Kind::kBusy},
      {"40001", Kind::kBusy},        {"40P01", Kind::kBusy},        {"53300", Kind::kBusy},
      {"53100", Kind::kBusy},        {"55P03", Kind::kBusy},        {"23505", Kind::kOther},
      {"42P01", Kind::kOther},       {"57000", Kind::kOther},       {"55000", Kind::kOther},
      {"40000", Kind::kOther},       {"42601", Kind::kOther},
  };
  for (const auto& [state, kind] : rows) {
    SCOPED_TRACE(state);
    EXPECT_EQ(KindOfSqlState(state), kind);
    EXPECT_EQ(PgError(kind, "x").TryLater(), kind == Kind::kUnreachable || kind == Kind::kBusy);
  }
}

// libpq is loaded on first use: a library that is missing, or that is not
// libpq, is a failure of the set-up with its reason, not a crash.
TEST(LibPq, AMissingOrWrongLibraryIsAFailureThatSaysWhy) {
  const std::pair<const char*, const char*> rows[] = {
      {"libpq-absente.so.5", "libpq-absente.so.5: cannot open shared object file"},
      {"libc.so.6", "la fonction PQconninfoParse manque"},
  };
  for (const auto& [name, why] : rows) {
    SCOPED_TRACE(name);
    const PgError e = Thrown([lib = name] { LoadLibPq(lib); });
    EXPECT_EQ(e.GetKind(), PgError::Kind::kOther);
    const std::string text = e.what();
    EXPECT_TRUE(text.starts_with("la bibliothèque " + std::string(name) +
                                 " de PostgreSQL ne peut pas être chargée : "))
        << text;
    EXPECT_NE(text.find(why), std::string::npos) << text;
  }
  EXPECT_NE(Pq().conninfoParse, nullptr);
}

// A journal in a database of its own, as the superuser.
std::unique_ptr<PgConnection> NewJournal(const std::string& database) {
  TheServer()->CreateDatabase(database);
  auto connection = std::make_unique<PgConnection>(TheServer()->Address(database));
  PgMigrateSchema(*connection, PgSchemaVersion());
  return connection;
}

JournalRow Send(const std::string& server_name, const std::string& sha256, std::int64_t pid) {
  JournalRow row;
  row.call_id = "call-" + std::to_string(pid);
  row.started = "2026-12-07T08:00:00Z";
  row.direction = "send";
  row.file = "/home/cabinet/" + server_name;
  row.server_name = server_name;
  row.server_key = server_name;
  row.server = "0199001234";
  row.user = "Dr Martin  ";
  row.bytes = 266;
  row.blocks = -1;
  row.sha256 = sha256;
  row.pid = pid;
  row.process = "xmodemq";
  return row;
}

std::vector<SendVerdict> Reserve(PgConnection& connection, JournalRow& row,
                                 Repeat repeat = Repeat::kNo) {
  std::vector<JournalRow> rows{row};
  auto verdicts = PgReserveSends(connection, rows, {std::string("\x01\x02\xff", 3)}, repeat);
  row = rows.front();
  return verdicts;
}

// A running send of FACT0001 by process `pid`, written as another machine
// would, within the caller's transaction.
void InsertRunning(PgConnection& connection, std::int64_t pid) {
  connection.Execute(
      "INSERT INTO transfers(call_id, started, direction, file, server_name, server_key, server, "
      "\"user\", user_key, line, pid, process) VALUES ('c', 't', 'send', '/f', 'FACT0001', "
      "'FACT0001', '0199001234', 'Dr Martin', 'Dr Martin', '', $1, 'xmodemq')",
      {PgInt(pid)});
}

std::int64_t Count(PgConnection& connection, const std::string& sql) {
  return connection.Execute(sql).Int(0, 0);
}

TEST(PgServer, SchemaStepsOnceWhenMachinesStartAtOnce) {
  XMQ_NEED_POSTGRESQL();
  TheServer()->CreateDatabase("schema_at_once");
  const std::string address = TheServer()->Address("schema_at_once");
  constexpr int kMachines = 8;
  std::vector<std::unique_ptr<PgConnection>> connections;
  for (int i = 0; i < kMachines; ++i)
    connections.push_back(std::make_unique<PgConnection>(address));
  std::barrier start(kMachines);
  std::vector<std::string> failures(kMachines);
  std::vector<std::thread> machines;
  for (int i = 0; i < kMachines; ++i)
    machines.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        PgMigrateSchema(*connections[i], PgSchemaVersion());
      } catch (const PgError& e) {
        failures[i] = e.what();
      }
    });
  for (std::thread& t : machines) t.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  PgConnection check(address);
  EXPECT_EQ(PgReadSchemaVersion(check), PgSchemaVersion());
  EXPECT_EQ(Count(check, "SELECT count(*) FROM journal_schema"), 1);
  EXPECT_EQ(Count(check,
                  "SELECT count(*) FROM pg_tables WHERE schemaname = 'public' AND "
                  "tablename IN ('transfers', 'send_prefixes', 'journal_schema', "
                  "'exchange_state', 'exchange_alerts')"),
            5);
  EXPECT_EQ(Count(check,
                  "SELECT count(*) FROM pg_indexes WHERE indexdef LIKE "
                  "'CREATE UNIQUE INDEX sends_running%WHERE%result IS NULL%' OR "
                  "indexdef LIKE 'CREATE UNIQUE INDEX alerts_open%WHERE%closed IS NULL%'"),
            2);
  // Once there, a start changes nothing; a newer journal is refused.
  PgMigrateSchema(check, PgSchemaVersion());
  EXPECT_EQ(Count(check, "SELECT count(*) FROM journal_schema"), 1);
  check.Execute("UPDATE journal_schema SET version = $1", {PgInt(PgSchemaVersion() + 1)});
  const PgError newer = Thrown([&] { PgMigrateSchema(check, PgSchemaVersion()); });
  EXPECT_EQ(newer.GetKind(), PgError::Kind::kOther);
  EXPECT_THAT(newer.what(), HasSubstr("plus récent"));
  PgConnection empty(TheServer()->Address("postgres"));
  EXPECT_EQ(PgReadSchemaVersion(empty), 0);
}

TEST(PgServer, NeverTwiceAcrossConnections) {
  XMQ_NEED_POSTGRESQL();
  auto a = NewJournal("never_twice");
  PgConnection b(TheServer()->Address("never_twice"));
  JournalRow first = Send("FACT0001", "aa11", 100);
  ASSERT_EQ(Reserve(*a, first).front().kind, Kind::kGoes);
  ASSERT_TRUE(first.id.has_value());
  EXPECT_EQ(first.user_key, "Dr Martin");
  EXPECT_EQ(Count(*a, "SELECT count(*) FROM send_prefixes WHERE digests = '\\x0102ff'"), 1);

  // Running on one machine: the other's is held, naming the process.
  JournalRow second = Send("FACT0001", "aa11", 200);
  second.user = "Dr Martin";
  auto verdict = Reserve(b, second).front();
  EXPECT_EQ(verdict.kind, Kind::kRunning);
  ASSERT_TRUE(verdict.earlier.has_value());
  EXPECT_EQ(verdict.earlier->pid, 100);
  EXPECT_FALSE(second.id.has_value());

  // Sent: held, unless --again; unknown: held, unless --ask-server.
  a->Execute("UPDATE transfers SET result = 'rvTrue' WHERE id = $1", {PgInt(*first.id)});
  EXPECT_EQ(Reserve(b, second).front().kind, Kind::kSent);
  EXPECT_EQ(Reserve(b, second, Repeat::kAgain).front().kind, Kind::kGoes);
  EXPECT_TRUE(second.again);
  a->Execute("UPDATE transfers SET result = 'unknown' WHERE id = $1", {PgInt(*second.id)});
  a->Execute("DELETE FROM transfers WHERE id = $1", {PgInt(*first.id)});
  JournalRow third = Send("FACT0001", "aa11", 300);
  EXPECT_EQ(Reserve(b, third).front().kind, Kind::kUnknown);
  EXPECT_EQ(Reserve(b, third, Repeat::kAskServer).front().kind, Kind::kAskServer);
  // Other content under the name, or another account: it goes.
  a->Execute("UPDATE transfers SET result = 'rvTrue' WHERE id = $1", {PgInt(*third.id)});
  JournalRow other = Send("FACT0001", "bb22", 400);
  EXPECT_EQ(Reserve(b, other).front().kind, Kind::kGoes);
  JournalRow account = Send("FACT0002", "aa11", 500);
  EXPECT_EQ(Reserve(b, account).front().kind, Kind::kGoes);

  // A call whose one send is held reserves none of its sends.
  std::vector<JournalRow> call{Send("FACT0003", "cc33", 600), Send("FACT0002", "dd44", 600)};
  const auto verdicts = PgReserveSends(b, call, {"", ""}, Repeat::kNo);
  EXPECT_EQ(verdicts[0].kind, Kind::kGoes);
  EXPECT_EQ(verdicts[1].kind, Kind::kRunning);
  EXPECT_EQ(Count(b, "SELECT count(*) FROM transfers WHERE server_key = 'FACT0003'"), 0);
}

// Another machine's reservation is not committed yet when this one checks:
// the unique index makes this one wait, then find it running.
TEST(PgServer, ReservationRacingAnUncommittedOneFindsItRunning) {
  XMQ_NEED_POSTGRESQL();
  auto a = NewJournal("race");
  PgConnection b(TheServer()->Address("race"));
  PgTransaction other(*a);
  InsertRunning(*a, 77);
  JournalRow mine = Send("FACT0001", "aa11", 88);
  std::vector<SendVerdict> verdicts;
  std::thread reserving([&] { verdicts = Reserve(b, mine); });
  // Until this connection waits on the index.
  PgConnection watch(TheServer()->Address("race"));
  for (int i = 0; i < 500 && Count(watch, "SELECT count(*) FROM pg_locks WHERE NOT granted") == 0;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Count(watch, "SELECT count(*) FROM pg_locks WHERE NOT granted"), 1);
  other.Commit();
  reserving.join();
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_EQ(verdicts[0].kind, Kind::kRunning);
  ASSERT_TRUE(verdicts[0].earlier.has_value());
  EXPECT_EQ(verdicts[0].earlier->pid, 77);
  EXPECT_FALSE(mine.id.has_value());
  EXPECT_EQ(Count(watch, "SELECT count(*) FROM transfers"), 1);
  EXPECT_EQ(Count(watch, "SELECT count(*) FROM send_prefixes"), 0);
}

TEST(PgServer, StatementOverItsTimeOutIsBusy) {
  XMQ_NEED_POSTGRESQL();
  PgConnection connection(TheServer()->Address("postgres"),
                          PgLimits{std::chrono::seconds(10), std::chrono::milliseconds(200)});
  const auto start = std::chrono::steady_clock::now();
  const PgError busy = Thrown([&] { connection.Execute("SELECT pg_sleep(30)"); });
  EXPECT_EQ(busy.GetKind(), PgError::Kind::kBusy) << busy.what();
  EXPECT_EQ(busy.SqlState(), "57014");
  EXPECT_TRUE(busy.TryLater());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The session goes on.
  EXPECT_EQ(connection.Execute("SELECT 1 + $1::int", {PgInt(41)}).Int(0, 0), 42);
}

// The role of doc/postgresql-role.sql in its database "xmodemq", with a
// password (once per program: roles belong to the whole server).
void CreateRole() {
  static const std::string made = TheServer()->JournalAddress("created");
}

TEST(PgServer, WrongPasswordIsRefusedWithoutShowingIt) {
  XMQ_NEED_POSTGRESQL();
  CreateRole();
  // Each password as it is, and as it stands in the address.
  for (const auto& [password, uri_password] :
       {std::pair<std::string, std::string>{"Wr0ng-S3cret", "Wr0ng-S3cret"},
        {"p@ss:w0rd/x", "p%40ss%3Aw0rd%2Fx"}}) {
    const std::string address = TheServer()->Address("xmodemq", "xmodemq", uri_password);
    const PgError refused = Thrown([&] { PgConnection c(address); });
    const std::string what = refused.what();
    EXPECT_EQ(refused.GetKind(), PgError::Kind::kRefused) << what;
    EXPECT_NE(what.find("password authentication failed"), std::string::npos) << what;
    EXPECT_EQ(what.find(password), std::string::npos) << what;
    EXPECT_EQ(what.find(uri_password), std::string::npos) << what;
  }
  // No password at all: refused too, not "try later".
  EXPECT_EQ(Thrown([] { PgConnection c(TheServer()->Address("xmodemq", "xmodemq")); }).GetKind(),
            PgError::Kind::kRefused);
}

TEST(PgServer, LeastPrivilegeRoleRunsTheJournal) {
  XMQ_NEED_POSTGRESQL();
  CreateRole();
  PgConnection role(TheServer()->Address("xmodemq", "xmodemq", test::kRolePassword));
  PgMigrateSchema(role, PgSchemaVersion());
  EXPECT_EQ(PgReadSchemaVersion(role), PgSchemaVersion());
  // The journal's five tables and the queue's seven.
  EXPECT_EQ(Count(role, "SELECT count(*) FROM pg_tables WHERE schemaname = 'xmodemq'"), 12);
  JournalRow row = Send("FACT0001", "aa11", 1);
  EXPECT_EQ(Reserve(role, row).front().kind, Kind::kGoes);
  JournalRow again = Send("FACT0001", "aa11", 2);
  EXPECT_EQ(Reserve(role, again).front().kind, Kind::kRunning);
  // And nothing more.
  for (const char* sql :
       {"CREATE TABLE public.elsewhere(x int)", "CREATE DATABASE other", "CREATE ROLE other",
        "CREATE TEMPORARY TABLE scratch(x int)", "SELECT pg_read_file('pg_hba.conf')"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Thrown([&] { role.RunScript(sql); }).GetKind(), PgError::Kind::kRefused);
  }
}

}  // namespace
}  // namespace xmodemq
