// The database layer itself: files of earlier servers, the schema version, PostgreSQL going away
// and coming back, and the state instances share.
#include "server/Database.h"
#include "PostgresCluster.h"
#include "ServerTestUtil.h"
#include "server/ApiHandlers.h"
#include "server/Router.h"
#include "server/SharedState.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>

#include <sqlite3.h>

#include <future>

namespace {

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

void execSqlite(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
}

TEST(DatabaseSchema, FilesOfEarlierServersOpenWithTheirRecords) {
    for (const int version : {1, 2, 3}) {
        SCOPED_TRACE(version);
        const bool version2 = version >= 2;
        const QString path =
            testsupport::makeTempDir(QStringLiteral("old")) + QStringLiteral("/vantry.sqlite3");
        execSqlite(path, kVersion1);
        if (version >= 2)
            execSqlite(path, kVersion2);
        if (version >= 3)
            execSqlite(path, kVersion3);
        QString error;
        auto db = Database::open(QStringLiteral("sqlite:") + path, &error);
        ASSERT_TRUE(db) << error.toStdString();
        ASSERT_EQ(db->appsOf(QStringLiteral("ann"))->size(), 1);
        EXPECT_EQ(db->app(QStringLiteral("oldapp"))->appurl, QStringLiteral("https://x/a.ipa"));
        EXPECT_EQ(db->app(QStringLiteral("oldapp"))->profilekind,
                  version >= 3 ? QStringLiteral("ad-hoc") : QString());
        EXPECT_EQ(db->app(QStringLiteral("oldapp"))->bundleid + db->app(QStringLiteral("oldapp"))->latestKey,
                  QString());
        EXPECT_EQ(db->installsOf(QStringLiteral("oldapp"))->size(), 1);
        EXPECT_EQ(db->secretOf(QStringLiteral("ann")),
                  (StoredSecret{true, version2 ? QStringLiteral("hash-of-ann") : QString()}));
        // The columns the later steps added work.
        EXPECT_EQ(db->insertInstall({QStringLiteral("i2"), QStringLiteral("oldapp"), QStringLiteral("ios"),
                                     QStringLiteral("Old"), QStringLiteral("UA"), 0, true}),
                  Database::Insert::Added);
        EXPECT_EQ(db->installsOf(QStringLiteral("oldapp"), true)->size(), 2);
        db.reset();
        // Recorded once: opening again applies nothing twice.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &raw), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(raw, "SELECT group_concat(version) FROM schema_version", -1, &s, nullptr);
        ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "1,2,3,4,5");
        sqlite3_finalize(s);
        sqlite3_close(raw);
        ASSERT_TRUE(Database::open(QStringLiteral("sqlite:") + path, &error)) << error.toStdString();
    }
}

// A database written before the profile columns existed opens with its apps intact; the new
// keys are stored for new apps and come back on the app list only where they were sent.
TEST(DatabaseMigration, OlderFileGainsTheProfileColumns) {
    const QString folder = testsupport::makeTempDir(QStringLiteral("migration"));
    sqlite3* old = nullptr;
    ASSERT_EQ(
        sqlite3_open(QFile::encodeName(folder + QLatin1Char('/') + Database::fileName()).constData(), &old),
        SQLITE_OK);
    const char* version2 = R"sql(
CREATE TABLE users (userid TEXT PRIMARY KEY NOT NULL, email TEXT NOT NULL, username TEXT NOT NULL,
    photo_url TEXT NOT NULL, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, secret_hash TEXT);
CREATE TABLE apps (seq INTEGER PRIMARY KEY AUTOINCREMENT, appid TEXT NOT NULL UNIQUE, userid TEXT NOT NULL,
    appname TEXT NOT NULL, appicon TEXT NOT NULL, appversion TEXT NOT NULL, appurl TEXT NOT NULL,
    appdate TEXT NOT NULL, appsize TEXT NOT NULL, minos TEXT NOT NULL, qrlink TEXT NOT NULL,
    appdescription TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE installs (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, appid TEXT NOT NULL,
    platform TEXT NOT NULL, name TEXT NOT NULL, useragent TEXT NOT NULL, created_at INTEGER NOT NULL,
    repeat INTEGER NOT NULL DEFAULT 0);
INSERT INTO apps (appid, userid, appname, appicon, appversion, appurl, appdate, appsize, minos, qrlink,
    appdescription, created_at) VALUES ('old1', 'ann', 'Old', '', '1', 'https://f/x', 'd', '1 MB', '14', '', '', 1);
INSERT INTO users VALUES ('ann', 'a@x', 'Ann', '', 1, 1, NULL);
PRAGMA user_version = 2;
)sql";
    ASSERT_EQ(sqlite3_exec(old, version2, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(old);

    for (int open = 0; open < 2; ++open) {
        auto db = Database::open(Database::sqliteUrl(folder), nullptr);
        ASSERT_TRUE(db);
        const auto kept = db->app(QStringLiteral("old1"));
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->appname, QStringLiteral("Old"));
        EXPECT_EQ(kept->profilekind, QString());
        if (open == 0) {
            ApiHandlers handlers(*db, ApiHandlers::Settings{QStringLiteral("https://v.test/"), 1.0});
            Router router;
            handlers.registerRoutes(router);
            ApiRequest r;
            r.method = QStringLiteral("POST");
            r.path = QStringLiteral("/createapp");
            r.headers.insert(QStringLiteral("authorization"), QStringLiteral("ann"));
            r.body = appJson(QStringLiteral("ann"), QStringLiteral("new1"),
                             {{QStringLiteral("profilekind"), QStringLiteral("ad-hoc")},
                              {QStringLiteral("profileexpiry"), QStringLiteral("2026-05-03")},
                              {QStringLiteral("provisioneddevices"), QStringLiteral("12")}});
            ASSERT_EQ(router.dispatch(r).status, 201);
            r.method = QStringLiteral("GET");
            r.path = QStringLiteral("/app/ann");
            r.body.clear();
            const QJsonArray apps = QJsonDocument::fromJson(router.dispatch(r).body)
                                        .object()
                                        .value(QStringLiteral("response"))
                                        .toArray();
            ASSERT_EQ(apps.size(), 2);
            EXPECT_FALSE(apps.at(0).toObject().contains(QStringLiteral("profilekind")));
            EXPECT_EQ(apps.at(1).toObject().value(QStringLiteral("provisioneddevices")), QJsonValue("12"));
            EXPECT_EQ(apps.at(1).toObject().value(QStringLiteral("profileexpiry")), QJsonValue("2026-05-03"));
        }
        const auto added = db->app(QStringLiteral("new1"));
        ASSERT_TRUE(added);
        EXPECT_EQ(added->profilekind, QStringLiteral("ad-hoc"));
        EXPECT_EQ(added->provisioneddevices, QStringLiteral("12"));
    }
}

TEST(DatabaseSchema, ADatabaseOfANewerServerIsRefused) {
    const QString url = Database::sqliteUrl(testsupport::makeTempDir(QStringLiteral("newer")));
    ASSERT_TRUE(Database::open(url, nullptr));
    execSqlite(url.mid(7), "INSERT INTO schema_version VALUES (99, 0)");
    QString error;
    EXPECT_FALSE(Database::open(url, &error));
    EXPECT_TRUE(error.contains(QLatin1String("99"))) << error.toStdString();
}

TEST(DatabaseUrl, PasswordsAreNeverShown) {
    EXPECT_EQ(Database::displayUrl(QStringLiteral("postgresql://vantry:s3cret@db.example:5432/vantry")),
              QStringLiteral("postgresql://vantry@db.example:5432/vantry"));
    EXPECT_EQ(Database::displayUrl(
                  QStringLiteral("postgresql://db.example/vantry?password=s3cret&sslmode=require")),
              QStringLiteral("postgresql://db.example/vantry?sslmode=require"));
    EXPECT_EQ(Database::displayUrl(QStringLiteral("sqlite:/var/lib/vantry/vantry.sqlite3")),
              QStringLiteral("sqlite:/var/lib/vantry/vantry.sqlite3"));
    QString error;
    EXPECT_FALSE(Database::open(QStringLiteral("postgresql://vantry:s3cret@127.0.0.1:1/none"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(error.contains(QLatin1String("s3cret"))) << error.toStdString();
}

TEST(PostgresTest, InstancesStartingTogetherShareOneSchemaAndState) {
    QString reason;
    const QString url = testDatabaseUrl(TestEngine::Postgres, &reason);
    if (url.isEmpty())
        GTEST_SKIP() << reason.toStdString();
    // Both migrate at once; the database's lock makes one wait for the other.
    auto first = std::async(std::launch::async, [&url] { return Database::open(url, nullptr, 2); });
    auto second = std::async(std::launch::async, [&url] { return Database::open(url, nullptr, 2); });
    std::unique_ptr<Database> a = first.get();
    std::unique_ptr<Database> b = second.get();
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->sharedState() && b->sharedState());

    // Two instances propose a token each; both end up with the first one stored.
    const auto tokenA =
        a->sharedState()->valueOrPut(QStringLiteral("storage_token"), QStringLiteral("from-a"));
    const auto tokenB =
        b->sharedState()->valueOrPut(QStringLiteral("storage_token"), QStringLiteral("from-b"));
    ASSERT_TRUE(tokenA);
    EXPECT_EQ(tokenA, QStringLiteral("from-a"));
    EXPECT_EQ(tokenB, tokenA);

    // One window counted from both sides: three fit, the fourth waits for the window's end.
    SharedState* sides[] = {a->sharedState(), b->sharedState()};
    std::vector<std::optional<int>> answers;
    for (int i = 0; i < 5; ++i)
        answers.push_back(sides[i % 2]->takeRate(QStringLiteral("k"), 3, std::chrono::seconds(60)));
    EXPECT_EQ(answers[0], std::nullopt);
    EXPECT_EQ(answers[2], std::nullopt);
    ASSERT_TRUE(answers[3]);
    EXPECT_GE(*answers[3], 59);
    EXPECT_LE(*answers[3], 60);
    EXPECT_TRUE(answers[4]);
    // A window that has passed starts again.
    EXPECT_EQ(a->sharedState()->takeRate(QStringLiteral("short"), 1, std::chrono::milliseconds(0)),
              std::nullopt);
    EXPECT_EQ(b->sharedState()->takeRate(QStringLiteral("short"), 1, std::chrono::milliseconds(0)),
              std::nullopt);
}

TEST(PostgresTest, HealthFollowsTheDatabaseAndTheServiceReconnects) {
    // A cluster of its own: it is stopped under its clients, which must not hit other tests.
    QString reason;
    const std::unique_ptr<PostgresCluster> cluster = PostgresCluster::create(&reason);
    if (!cluster)
        GTEST_SKIP() << reason.toStdString();
    ServerOptions options;
    options.database = cluster->createDatabase();
    ASSERT_FALSE(options.database.isEmpty());
    options.threads = 2;
    auto server = startServer(options);
    ASSERT_TRUE(server);
    httplib::Client c("127.0.0.1", server->port());
    c.set_default_headers({{"X-Vantry-Secret", signUp(c, QStringLiteral("owner"))}});
    ASSERT_EQ(postApp(c, QStringLiteral("owner"), QStringLiteral("before")), 201);
    EXPECT_EQ(status(c.Get("/healthz")), 200);

    ASSERT_TRUE(cluster->stop());
    const auto down = c.Get("/healthz");
    ASSERT_EQ(status(down), 503);
    EXPECT_EQ(down->body,
              "{\"status\":\"unavailable\",\"database\":\"unreachable\",\"storage\":\"reachable\"}\n");
    EXPECT_EQ(postApp(c, QStringLiteral("owner"), QStringLiteral("during")), 500);

    ASSERT_TRUE(cluster->start());
    EXPECT_EQ(status(c.Get("/healthz")), 200);
    // Every pooled connection was dropped; each finds its way back on its next use.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(postApp(c, QStringLiteral("owner"), QStringLiteral("after%1").arg(i)), 201);
    EXPECT_EQ(server->database().appsOf(QStringLiteral("owner"))->size(), 7);
}

} // namespace
