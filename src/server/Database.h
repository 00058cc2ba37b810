#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>

// One stored app record; field names follow the wire keys of /createapp.
struct StoredApp {
    QString appid;
    QString userid;
    QString appname;
    QString appicon;
    QString appversion;
    QString appurl;
    QString appdate;
    QString appsize;
    QString minos;
    QString qrLink;
    QString appdescription;
    // Optional: "" when the client did not send them (stored as NULL).
    QString profilekind;
    QString profileexpiry;
    QString provisioneddevices;
    // Optional: the bundle id the client sent, and the stable key of (owner, bundle id, platform).
    QString bundleid;
    QString latestKey;
    // The profile's devices, comma-separated: written with the app, read only through
    // Database::provisionedDeviceIds (a list can run to 40 KB; the app list never needs it).
    QString provisioneddeviceids;

    bool operator==(const StoredApp&) const = default;
};

struct StoredUser {
    QString userid;
    QString email;
    QString username;
    QString photoURL;

    bool operator==(const StoredUser&) const = default;
};

struct StoredInstall {
    QString id;
    QString appid;
    QString platform;
    QString name;
    QString useragent;
    qint64 createdAt = 0; // seconds since the epoch; set by the database on insert
    bool repeat = false;  // the same address opened the same app's install link shortly before

    bool operator==(const StoredInstall&) const = default;
};

// A user id as the API sees it: whether it registered, and the hash of its secret (empty: none,
// a user stored before secrets existed; "reset": the operator reset it, and no secret matches
// until the next /addnewuser issues one).
struct StoredSecret {
    bool registered = false;
    QString hash;

    bool operator==(const StoredSecret&) const = default;
};

struct StoredCrash {
    QString name;
    QString reason;
    QString exception;
    QString callStackSymbols;
};

// One tester's device checked against a build: what its phone's profile service sent.
struct StoredDeviceCheck {
    QString id; // unguessable: the link to the answer page carries it
    QString appid;
    QString udid;
    QString product;
    QString version;
    QString deviceName;
    bool included = false;
    qint64 createdAt = 0; // seconds since the epoch

    bool operator==(const StoredDeviceCheck&) const = default;
};

class SharedState;

// The service's records. Safe to use from many threads: every call borrows one connection of a
// small pool. Two engines: SQLite (one file, one server) and PostgreSQL (one database that
// several instances of the service may use at once).
class Database {
public:
    enum class Insert { Added, Duplicate, Failed };

    // Opens the database a URL names, creating or migrating its tables: "sqlite:PATH" or
    // "postgresql://user:password@host:port/name" (any libpq connection URI). On failure returns
    // nullptr and fills *error, which never carries the password.
    static std::unique_ptr<Database> open(const QString& url, QString* error, int connections = 4);
    // The default: "vantry.sqlite3" in the data folder.
    static QString sqliteUrl(const QString& dataDir);
    static QString fileName() { return QStringLiteral("vantry.sqlite3"); }
    // Whether a URL names an engine open() knows, to refuse a bad option before starting.
    static bool isSupportedUrl(const QString& url);
    // The URL as it may be logged: the password left out.
    static QString displayUrl(const QString& url);
    virtual ~Database() = default;

    enum class UserSave {
        Added,               // a new user, holding newSecretHash
        Updated,             // the caller proved the user's secret
        UpdatedAndSecretSet, // a user without a secret (stored before secrets, or reset), now newSecretHash
        Refused,             // the user has another secret
        Failed
    };
    // Adds or updates a user. A user that has a secret is updated only when presentedHash is it.
    // An empty newSecretHash leaves the user without a secret, like those stored before secrets.
    virtual UserSave saveUser(const StoredUser& user, const QString& presentedHash,
                              const QString& newSecretHash) = 0;
    // Nothing when the database failed.
    virtual std::optional<StoredSecret> secretOf(const QString& userid) = 0;
    // Forgets the user's secret (the operator's reset for a lost or stolen one): no secret is
    // accepted for the user until its next /addnewuser, which issues a new one. True when the
    // user exists; nothing when the database failed.
    virtual std::optional<bool> resetSecret(const QString& userid) = 0;
    virtual std::optional<StoredUser> user(const QString& userid) = 0;

    virtual Insert insertApp(const StoredApp& app) = 0;
    // In the order they were stored.
    virtual std::optional<QList<StoredApp>> appsOf(const QString& userid) = 0;
    virtual std::optional<qint64> appCount(const QString& userid) = 0;
    virtual std::optional<StoredApp> app(const QString& appid) = 0;

    virtual Insert insertInstall(const StoredInstall& install) = 0;
    // Repeats left out unless asked for.
    virtual std::optional<QList<StoredInstall>> installsOf(const QString& appid,
                                                           bool withRepeats = false) = 0;

    virtual bool insertCrash(const StoredCrash& crash) = 0;
    virtual std::optional<int> crashCount() = 0;

    // Whether a query can run at all (the health probe).
    virtual bool isAvailable() = 0;
    // Statements that failed since the start (the metrics).
    virtual uint64_t failureCount() const { return 0; }

    // Set when several instances of the service may use this database at once: what they must
    // agree on (rate windows, the storage token) then lives in it rather than in one process.
    virtual SharedState* sharedState() { return nullptr; }

    // The device check. Its challenges are one-time tokens bound to an app; its checks are
    // kept for a while and then dropped.
    // The app's provisioned devices as stored ("" for none); nothing when the database failed.
    virtual std::optional<QString> provisionedDeviceIds(const QString& appid) = 0;
    // Stores a challenge; drops the ones expired at now first.
    virtual bool insertDeviceChallenge(const QString& challenge, const QString& appid, qint64 expiresAt,
                                       qint64 now) = 0;
    // Takes the challenge when it is appid's and not expired at now: true, and it is gone. A
    // challenge of another app is left alone.
    virtual std::optional<bool> takeDeviceChallenge(const QString& challenge, const QString& appid,
                                                    qint64 now) = 0;
    // Stores a check; drops the checks made before dropBefore first.
    virtual Insert insertDeviceCheck(const StoredDeviceCheck& check, qint64 dropBefore) = 0;
    virtual std::optional<StoredDeviceCheck> deviceCheck(const QString& id) = 0;
    // An app's checks made at or after since, newest first.
    virtual std::optional<QList<StoredDeviceCheck>> deviceChecksOf(const QString& appid, qint64 since) = 0;
    // Stable links. The key the builds of one owner, bundle id and platform share: the one stored,
    // or proposedKey, stored now for the first build. Keys are never reused: an empty text when
    // proposedKey is another's already (draw another); nothing when the database failed.
    virtual std::optional<QString> latestKey(const QString& userid, const QString& bundleid,
                                             const QString& platform, const QString& proposedKey) = 0;
    // The builds that share a stable key, newest first, at most limit.
    virtual std::optional<QList<StoredApp>> appsOfLatestKey(const QString& key, int limit) = 0;
    // Replaces an app's release notes and moves its owner's list stamp on: true when the app exists.
    virtual std::optional<bool> setAppDescription(const QString& appid, const QString& text) = 0;
    // Changes whenever the user's app list does (an app added, notes edited; apps are never
    // removed): a list written earlier is current while its stamp is.
    virtual std::optional<qint64> appListStamp(const QString& userid) = 0;
};
