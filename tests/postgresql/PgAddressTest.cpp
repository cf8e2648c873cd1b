// The address and the errors of the PostgreSQL journal, without a server.

#include <map>

#include "journal/postgresql/LibPq.h"
#include "journal/postgresql/PgAddress.h"
#include "postgresql/PgServer.h"

namespace xmodemq {
namespace {

using test::Thrown;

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
    const PgError e = Thrown([&] { LoadLibPq(name); });
    EXPECT_EQ(e.GetKind(), PgError::Kind::kOther);
    const std::string text = e.what();
    EXPECT_TRUE(text.starts_with("la bibliothèque " + std::string(name) +
                                 " de PostgreSQL ne peut pas être chargée : "))
        << text;
    EXPECT_NE(text.find(why), std::string::npos) << text;
  }
  EXPECT_NE(Pq().conninfoParse, nullptr);
}

}  // namespace
}  // namespace xmodemq
