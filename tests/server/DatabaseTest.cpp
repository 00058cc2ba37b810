// The database layer itself: every method on both engines, files of earlier servers, the schema
// version, PostgreSQL going away and coming back, and the state instances share.
#include "server/Database.h"
#include "PostgresCluster.h"
#include "ServerTestUtil.h"
#include "server/SharedState.h"
#include "server/database/Schema.h"

#include <libpq-fe.h>

#include <future>

namespace {

QString postgresValue(const QString& url, const QString& sql) {
    PGconn* conn = PQconnectdb(url.toUtf8().constData());
    PGresult* r = PQexec(conn, sql.toUtf8().constData());
    const QString answer = PQresultStatus(r) == PGRES_TUPLES_OK
                               ? QString::fromUtf8(PQgetvalue(r, 0, 0))
                               : "error: " + QString::fromUtf8(PQerrorMessage(conn));
    PQclear(r);
    PQfinish(conn);
    return answer;
}

// Every Database method on both engines, so that the two cannot drift. One pooled connection:
// the connection a test drops is the one the next call gets.
class DatabaseContract : public EngineDatabaseTest {
protected:
    DatabaseContract() : EngineDatabaseTest(1) {}
    QString beside(const QString& sql) const {
        return GetParam() == TestEngine::Sqlite ? sqliteValue(url.mid(7), sql) : postgresValue(url, sql);
    }
    // Takes the pooled connection's state away under it. PostgreSQL: the server ends the connection,
    // as at a restart or an administrator's terminate. SQLite has no server to drop one: another
    // connection changes the schema instead, which leaves every statement the pool has prepared
    // stale, to be prepared again without the caller seeing a failure.
    QString disturb() const {
        return beside(GetParam() == TestEngine::Sqlite
                          ? "CREATE TABLE stale (x); DROP TABLE stale; SELECT 1"
                          : "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
                            "WHERE datname = current_database() AND application_name = 'vantry-server'");
    }
    QString renameTables(const char* from, const char* to) const {
        QString sql;
        for (const char* table : {"users", "apps", "installs", "crashes"})
            sql += QStringLiteral("ALTER TABLE %1%2 RENAME TO %1%3;").arg(table, from, to);
        return beside(sql + "SELECT 1");
    }
};

const StoredUser kAnn{"ann", "a@x", "Ann", "https://p.test/ann.png"};
const QString kTricky = QString::fromUtf8("Quote \" back\\slash\nline é 🚀");
const StoredApp kApp{"a1",         "ann",   kTricky, "https://i.test/1.png", "1.0", "https://f.test/a.ipa",
                     "2026/12/06", "42 MB", "14.0",  "https://q.test/1.png", "",    "ad-hoc",
                     "2026-05-03", "12"};
const StoredInstall kInstall{"i1", "a1", "iOS", "Demo", "Mozilla/5.0 (iPhone)", 0, false};
const StoredCrash kCrash{"n", "r", "e", "[]"};

TEST_P(DatabaseContract, EveryMethodKeepsAndAnswers) {
    using enum Database::UserSave;
    // Each step saves a user, then reads its secret back.
    const struct {
        StoredUser user;
        QString presented, issued;
        Database::UserSave saved;
        QString secret;
    } steps[] = {
        {kAnn, "", "h1", Added, "h1"},
        {{"ann", "new@x", "Ann", ""}, "h1", "h2", Updated, "h1"},
        {{"ann", "evil@x", "", ""}, "wrong", "h3", Refused, "h1"},
        {{"old", "o@x", "Old", ""}, "", "", Added, ""}, // no secret, as users stored before secrets
        {{"old", "o@x", "Old", ""}, "", "h4", UpdatedAndSecretSet, "h4"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.issued.toStdString());
        EXPECT_EQ(db->saveUser(step.user, step.presented, step.issued), step.saved);
        EXPECT_EQ(db->secretOf(step.user.userid), (StoredSecret{true, step.secret}));
    }
    EXPECT_EQ(db->user("ann"), (StoredUser{"ann", "new@x", "Ann", ""}));
    EXPECT_EQ(db->user("nobody"), std::nullopt);
    EXPECT_EQ(db->secretOf("nobody"), StoredSecret{});
    EXPECT_EQ(db->resetSecret("nobody"), false);
    EXPECT_EQ(db->resetSecret("ann"), true);
    EXPECT_EQ(db->secretOf("ann"), (StoredSecret{true, "reset"}));
    EXPECT_EQ(db->saveUser(kAnn, "h1", "h5"), UpdatedAndSecretSet);
    EXPECT_EQ(db->secretOf("ann"), (StoredSecret{true, "h5"}));

    StoredApp bare = kApp;
    bare.appid = "a2";
    bare.profilekind = bare.profileexpiry = bare.provisioneddevices = QString();
    StoredApp clash = bare;
    clash.appid = "a1";
    clash.userid = "bob";
    EXPECT_EQ(db->insertApp(kApp), Database::Insert::Added);
    EXPECT_EQ(db->insertApp(bare), Database::Insert::Added);
    EXPECT_EQ(db->insertApp(clash), Database::Insert::Duplicate);
    EXPECT_EQ(db->appsOf("ann"), (QList<StoredApp>{kApp, bare}));
    EXPECT_EQ(db->appsOf("bob"), QList<StoredApp>());
    EXPECT_EQ(db->appCount("ann"), 2);
    EXPECT_EQ(db->appCount("bob"), 0);
    EXPECT_EQ(db->app("a1"), kApp);
    EXPECT_EQ(db->app("a3"), std::nullopt);
    // What the client did not send is stored as NULL.
    EXPECT_EQ(beside("SELECT count(*) FROM apps WHERE profile_kind IS NULL AND provisioned_devices IS NULL"),
              "1");

    StoredInstall repeat{"i2", "a1", "Android", "Demo", "Mozilla/5.0 (Linux; Android 14)", 0, true};
    EXPECT_EQ(db->insertInstall(kInstall), Database::Insert::Added);
    EXPECT_EQ(db->insertInstall(repeat), Database::Insert::Added);
    EXPECT_EQ(db->insertInstall({"i1", "a2", "iOS", "", "", 0, false}), Database::Insert::Duplicate);
    const auto all = db->installsOf("a1", true);
    ASSERT_TRUE(all && all->size() == 2);
    StoredInstall first = kInstall;
    first.createdAt = all->at(0).createdAt; // the database's clock; the handler tests check it
    repeat.createdAt = all->at(1).createdAt;
    EXPECT_EQ(*all, (QList<StoredInstall>{first, repeat}));
    EXPECT_EQ(db->installsOf("a1"), QList<StoredInstall>{first});

    EXPECT_EQ(db->crashCount(), 0);
    EXPECT_TRUE(db->insertCrash(kCrash));
    EXPECT_EQ(db->crashCount(), 1);
    EXPECT_TRUE(db->isAvailable());
}

template <typename T> QString said(const std::optional<T>& answer) {
    if constexpr (std::is_arithmetic_v<T>)
        return answer ? QString::number(qint64(*answer)) : "failed";
    else
        return answer ? QString::number(answer->size()) : "failed";
}

// Every method again: each on a connection dropped just before, then with the tables gone (a
// failure must not read as an answer: Failed is not Duplicate, nothing is not an empty list), then
// with them back.
TEST_P(DatabaseContract, FailuresAreNotAnswersAndDroppedConnectionsComeBack) {
    ASSERT_EQ(db->saveUser(kAnn, "", "h1"), Database::UserSave::Added);
    ASSERT_EQ(db->insertApp(kApp), Database::Insert::Added);
    ASSERT_EQ(db->insertInstall(kInstall), Database::Insert::Added);
    const auto n = [](auto value) { return QString::number(int(value)); };
    const struct {
        const char* method;
        std::function<QString()> call;
        QString working, broken;
    } calls[] = {
        {"saveUser", [&] { return n(db->saveUser(kAnn, "h1", "h2")); }, n(Database::UserSave::Updated),
         n(Database::UserSave::Failed)},
        {"secretOf", [&] { return db->secretOf("ann").value_or(StoredSecret{.hash = "failed"}).hash; }, "h1",
         "failed"},
        {"resetSecret", [&] { return said(db->resetSecret("nobody")); }, "0", "failed"},
        {"user", [&] { return db->user("ann").value_or(StoredUser{}).email; }, "a@x", ""},
        {"insertApp", [&] { return n(db->insertApp(kApp)); }, n(Database::Insert::Duplicate),
         n(Database::Insert::Failed)},
        {"appsOf", [&] { return said(db->appsOf("ann")); }, "1", "failed"},
        {"appCount", [&] { return said(db->appCount("ann")); }, "1", "failed"},
        {"app", [&] { return db->app("a1").value_or(StoredApp{}).appid; }, "a1", ""},
        {"insertInstall", [&] { return n(db->insertInstall(kInstall)); }, n(Database::Insert::Duplicate),
         n(Database::Insert::Failed)},
        {"installsOf", [&] { return said(db->installsOf("a1", true)); }, "1", "failed"},
        {"insertCrash", [&] { return n(db->insertCrash(kCrash)); }, "1", "0"},
        {"crashCount", [&] { return db->crashCount() > 0 ? "counted" : said(db->crashCount()); }, "counted",
         "failed"},
        {"isAvailable", [&] { return n(db->isAvailable()); }, "1", "1"},
    };
    for (const auto& c : calls) {
        ASSERT_EQ(disturb(), "1");
        EXPECT_EQ(c.call(), c.working) << c.method;
    }
    ASSERT_EQ(renameTables("", "_away"), "1");
    for (const auto& c : calls)
        EXPECT_EQ(c.call(), c.broken) << c.method;
    ASSERT_EQ(renameTables("_away", ""), "1");
    for (const auto& c : calls)
        EXPECT_EQ(c.call(), c.working) << c.method;
}

ON_BOTH_ENGINES(DatabaseContract);

// The tables as the first server wrote them (user_version 1): no user secrets, no repeats.
const char* const kVersion1 = R"sql(
CREATE TABLE users (userid TEXT PRIMARY KEY NOT NULL, email TEXT NOT NULL, username TEXT NOT NULL,
    photo_url TEXT NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);
CREATE TABLE apps (seq INTEGER PRIMARY KEY AUTOINCREMENT, appid TEXT NOT NULL UNIQUE, userid TEXT NOT NULL,
    appname TEXT NOT NULL, appicon TEXT NOT NULL, appversion TEXT NOT NULL, appurl TEXT NOT NULL,
    appdate TEXT NOT NULL, appsize TEXT NOT NULL, minos TEXT NOT NULL, qrlink TEXT NOT NULL,
    appdescription TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE INDEX apps_by_user ON apps (userid, seq);
CREATE TABLE installs (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, appid TEXT NOT NULL,
    platform TEXT NOT NULL, name TEXT NOT NULL, useragent TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE INDEX installs_by_app ON installs (appid, seq);
CREATE TABLE crashes (seq INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, reason TEXT NOT NULL,
    exception TEXT NOT NULL, call_stack_symbols TEXT NOT NULL, received_at INTEGER NOT NULL);
INSERT INTO users VALUES ('ann', 'a@x', 'Ann', '', 1, 1);
INSERT INTO apps (appid, userid, appname, appicon, appversion, appurl, appdate, appsize, minos, qrlink,
    appdescription, created_at) VALUES ('oldapp', 'ann', 'Old', '', '1.0', 'https://x/a.ipa', 'd', 's', '14', '', '', 1);
INSERT INTO installs (id, appid, platform, name, useragent, created_at) VALUES ('i1', 'oldapp', 'ios', 'Old', 'UA', 1);
PRAGMA user_version = 1;
)sql";
// What the second made of it, the schema files of today's servers have.
const char* const kVersion2 = "ALTER TABLE users ADD COLUMN secret_hash TEXT;"
                              "ALTER TABLE installs ADD COLUMN repeat INTEGER NOT NULL DEFAULT 0;"
                              "UPDATE users SET secret_hash = 'hash-of-ann';"
                              "PRAGMA user_version = 2;";
// Then the profile columns (user_version 3), the last step made before schema_version.
const char* const kVersion3 = "ALTER TABLE apps ADD COLUMN profile_kind TEXT;"
                              "ALTER TABLE apps ADD COLUMN profile_expiry TEXT;"
                              "ALTER TABLE apps ADD COLUMN provisioned_devices TEXT;"
                              "UPDATE apps SET profile_kind = 'ad-hoc';"
                              "PRAGMA user_version = 3;";

TEST(DatabaseSchema, FilesOfEarlierServersOpenWithTheirRecords) {
    const char* const steps[] = {kVersion1, kVersion2, kVersion3};
    QStringList applied; // every step of this server, by number
    for (const SchemaStep& step : schemaSteps())
        applied << QString::number(step.version);
    for (const int version : {1, 2, 3}) {
        SCOPED_TRACE(version);
        const QString path = testsupport::makeTempDir("old") + "/vantry.sqlite3";
        for (int step = 0; step < version; ++step)
            ASSERT_EQ(sqliteValue(path, steps[step]), "");
        QString error;
        auto db = Database::open("sqlite:" + path, &error);
        ASSERT_TRUE(db) << error.toStdString();
        ASSERT_EQ(db->appsOf("ann")->size(), 1);
        StoredApp added = *db->app("oldapp");
        EXPECT_EQ(added.appurl, "https://x/a.ipa");
        EXPECT_EQ(added.profilekind, version >= 3 ? "ad-hoc" : "");
        EXPECT_EQ(db->installsOf("oldapp")->size(), 1);
        EXPECT_EQ(db->secretOf("ann"), (StoredSecret{true, version >= 2 ? "hash-of-ann" : ""}));
        // The columns the later steps added work.
        EXPECT_EQ(db->insertInstall({"i2", "oldapp", "ios", "Old", "UA", 0, true}), Database::Insert::Added);
        EXPECT_EQ(db->installsOf("oldapp", true)->size(), 2);
        added.appid = "newapp";
        added.provisioneddevices = "12";
        ASSERT_EQ(db->insertApp(added), Database::Insert::Added);
        EXPECT_EQ(db->app("newapp"), added);
        db.reset();
        // Recorded once: opening again applies nothing twice.
        EXPECT_EQ(sqliteValue(path, "SELECT group_concat(version) FROM schema_version"), applied.join(','));
        ASSERT_TRUE(Database::open("sqlite:" + path, &error)) << error.toStdString();
        // A step of a newer server: refused, by its number.
        ASSERT_EQ(sqliteValue(path, "INSERT INTO schema_version VALUES (99, 0)"), "");
        EXPECT_FALSE(Database::open("sqlite:" + path, &error));
        EXPECT_TRUE(error.contains("99")) << error.toStdString();
    }
}

TEST(DatabaseUrl, PasswordsAreNeverShown) {
    EXPECT_EQ(Database::displayUrl("postgresql://vantry:s3cret@db.example:5432/vantry"),
              "postgresql://vantry@db.example:5432/vantry");
    EXPECT_EQ(Database::displayUrl("postgresql://db.example/vantry?password=s3cret&sslmode=require"),
              "postgresql://db.example/vantry?sslmode=require");
    EXPECT_EQ(Database::displayUrl("sqlite:/var/lib/vantry/vantry.sqlite3"),
              "sqlite:/var/lib/vantry/vantry.sqlite3");
    QString error;
    EXPECT_FALSE(Database::open("postgresql://vantry:s3cret@127.0.0.1:1/none", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(error.contains("s3cret")) << error.toStdString();
}

TEST(PostgresTest, HealthFollowsTheDatabaseAndTheServiceReconnects) {
    // A cluster of its own: it is stopped under its clients, which must not hit other tests.
    QString reason;
    const std::unique_ptr<PostgresCluster> cluster = PostgresCluster::create(&reason);
    if (!cluster)
        GTEST_SKIP() << reason.toStdString();
    const ServerOptions options{.database = cluster->createDatabase(), .threads = 2};
    ASSERT_FALSE(options.database.isEmpty());
    // Instances started together migrate one schema: the database's lock makes one wait for the other.
    const auto open = [&options] { return Database::open(options.database, nullptr, 2); };
    auto first = std::async(std::launch::async, open);
    auto second = std::async(std::launch::async, open);
    for (const std::unique_ptr<Database>& side : {first.get(), second.get()}) {
        ASSERT_TRUE(side && side->sharedState());
        // A rate window that has passed starts again, whichever instance asks.
        EXPECT_EQ(side->sharedState()->takeRate("passed", 1, std::chrono::milliseconds(0)), std::nullopt);
    }
    auto server = startServer(options);
    ASSERT_TRUE(server);
    httplib::Client c("127.0.0.1", server->port());
    c.set_default_headers({{"X-Vantry-Secret", signUp(c, "owner")}});
    ASSERT_EQ(postApp(c, "owner", "before"), 201);
    EXPECT_EQ(status(c.Get("/healthz")), 200);

    ASSERT_TRUE(cluster->stop());
    const auto down = c.Get("/healthz");
    ASSERT_EQ(status(down), 503);
    EXPECT_EQ(down->body,
              "{\"status\":\"unavailable\",\"database\":\"unreachable\",\"storage\":\"reachable\"}\n");
    EXPECT_EQ(postApp(c, "owner", "during"), 500);

    ASSERT_TRUE(cluster->start());
    EXPECT_EQ(status(c.Get("/healthz")), 200);
    EXPECT_EQ(postApp(c, "owner", "after"), 201);
}

} // namespace
