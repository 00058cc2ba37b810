#include "server/ServerOptions.h"

#include "server/ConfigFile.h"
#include "server/Database.h"
#include "server/http/ClientAddress.h"
#include "server/storage/StorageSetup.h"

#include <QCommandLineParser>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>

#include <vector>

#include <pwd.h>
#include <unistd.h>

QString ServerOptions::versionText(double version) {
    QString text = QString::number(version, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

QString ServerOptions::databaseUrl() const {
    return database.isEmpty() ? Database::sqliteUrl(dataDir) : database;
}

namespace {
// Bytes, or a number with a K/M/G suffix.
std::optional<qint64> parseSize(const QString& text) {
    QString value = text.trimmed().toUpper();
    qint64 unit = 1;
    if (value.endsWith(QLatin1Char('K')) || value.endsWith(QLatin1Char('M')) ||
        value.endsWith(QLatin1Char('G'))) {
        unit = value.endsWith(QLatin1Char('K'))   ? 1024
               : value.endsWith(QLatin1Char('M')) ? 1024 * 1024
                                                  : 1024 * 1024 * 1024;
        value.chop(1);
    }
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    if (!ok || number < 1 || number > (qint64(1) << 50) / unit)
        return std::nullopt;
    return number * unit;
}
// Backend user ids: 1-128 characters of [A-Za-z0-9_:-].
const QRegularExpression& userIdShape() {
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_:-]{1,128}$"));
    return shape;
}
} // namespace

void ServerOptions::setOwnerDefaults(ServerOptions& o) {
    QString login = qEnvironmentVariable("USER");
    QString fullName;
    if (const passwd* entry = ::getpwuid(::getuid())) {
        if (login.isEmpty())
            login = QString::fromLocal8Bit(entry->pw_name);
        // The first field of the comment is the full name by convention.
        fullName =
            QString::fromLocal8Bit(entry->pw_gecos ? entry->pw_gecos : "").section(QLatin1Char(','), 0, 0);
    }
    if (login.isEmpty())
        login = QStringLiteral("owner");
    QString id = login;
    id.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_:-]")), QStringLiteral("_"));
    if (o.ownerId.isEmpty())
        o.ownerId = (QStringLiteral("self:") + id).left(128);
    if (o.ownerName.isEmpty())
        o.ownerName = fullName.trimmed().isEmpty() ? login : fullName.trimmed();
    if (o.ownerEmail.isEmpty())
        o.ownerEmail = login + QLatin1Char('@') + QSysInfo::machineHostName();
}

namespace {
// An option's value into the options: empty when accepted, else the complaint.
using Apply = std::function<QString(ServerOptions&, const QString&)>;

// One long option that takes a value, on the command line and as a "name = value" line of --config.
struct Setting {
    const char* name;
    const char* valueName;
    QString help;
    Apply apply;
    bool repeatable = false;
    // Its value is a secret (or may hold one): a file that gives it must not be world-readable.
    std::function<bool(const QString&)> secret = {};
};

Apply text(QString ServerOptions::*field) {
    return [field](ServerOptions& o, const QString& value) {
        o.*field = value;
        return QString();
    };
}
Apply whole(int ServerOptions::*field, int minimum, int maximum = INT_MAX) {
    return [=](ServerOptions& o, const QString& value) {
        bool ok = false;
        const int number = value.toInt(&ok);
        if (!ok || number < minimum || number > maximum)
            return maximum == INT_MAX
                       ? QStringLiteral("wants a whole number of at least %1").arg(minimum)
                       : QStringLiteral("wants a number from %1 to %2").arg(minimum).arg(maximum);
        o.*field = number;
        return QString();
    };
}
Apply size(qint64 ServerOptions::*field, qint64 maximum, const char* example) {
    return [=](ServerOptions& o, const QString& value) {
        const std::optional<qint64> bytes = parseSize(value);
        if (!bytes || *bytes > maximum)
            return QStringLiteral("wants a size such as %1, got '%2'").arg(QLatin1String(example), value);
        o.*field = *bytes;
        return QString();
    };
}
Apply hostPort(QString ServerOptions::*host, int ServerOptions::*port) {
    return [=](ServerOptions& o, const QString& value) {
        const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        const int number = colon > 0 ? value.mid(colon + 1).toInt(&ok) : -1;
        if (!ok || number < 0 || number > 65535)
            return QStringLiteral("wants HOST:PORT, got '%1'").arg(value);
        QString name = value.left(colon);
        if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
            name = name.mid(1, name.size() - 2);
        o.*host = name;
        o.*port = number;
        return QString();
    };
}
bool isWebUrl(const QString& value) {
    const QUrl url(value, QUrl::StrictMode);
    return url.isValid() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}
const auto always = [](const QString&) { return true; };

std::vector<Setting> settings() {
    const auto s = [](const char* text) { return QString::fromUtf8(text); };
    return {
        {"data-dir", "DIR", s("Folder of the database (default: the user's data folder)."),
         [](ServerOptions& o, const QString& value) {
             o.dataDir = value;
             return value.isEmpty() ? QStringLiteral("must not be empty") : QString();
         }},
        {"database", "URL",
         s("sqlite:PATH or postgresql://USER:PASSWORD@HOST:PORT/NAME (default: sqlite:DIR/vantry.sqlite3)."),
         [](ServerOptions& o, const QString& value) {
             o.database = value;
             return Database::isSupportedUrl(value)
                        ? QString()
                        : QStringLiteral("wants sqlite:PATH or postgresql://…, got '%1'")
                              .arg(Database::displayUrl(value));
         },
         false, [](const QString& value) { return !QUrl(value).password().isEmpty(); }},
        {"listen", "HOST:PORT", s("Address to serve on (default: 127.0.0.1:8027; port 0 = any)."),
         hostPort(&ServerOptions::host, &ServerOptions::port)},
        {"http-listen", "HOST:PORT",
         s("Also serve plain HTTP here: ACME challenges, and a 308 to the https public URL."),
         hostPort(&ServerOptions::httpHost, &ServerOptions::httpPort)},
        {"acme-webroot", "DIR", s("Folder whose .well-known/acme-challenge/ files --http-listen serves."),
         text(&ServerOptions::acmeWebroot)},
        {"trusted-proxy", "CIDR",
         s("A proxy range (CIDR, IPv4 or IPv6; repeatable) whose Forwarded or X-Forwarded-For header "
           "names the client."),
         [](ServerOptions& o, const QString& value) {
             o.trustedProxies << value;
             QString range;
             return TrustedProxies::parse({value}, &range)
                        ? QString()
                        : QStringLiteral("wants a range such as 10.0.0.0/8 or fd00::/8, got '%1'").arg(value);
         },
         true},
        {"log-format", "text|json", s("text (default) or json: one JSON object per request line."),
         [](ServerOptions& o, const QString& value) {
             if (value != QLatin1String("text") && value != QLatin1String("json"))
                 return QStringLiteral("wants text or json, got '%1'").arg(value);
             o.jsonLog = value == QLatin1String("json");
             return QString();
         }},
        {"public-url", "URL", s("Base URL of the public app links (default: http://HOST:PORT/)."),
         [](ServerOptions& o, const QString& value) {
             const QUrl url(value, QUrl::StrictMode);
             if (!isWebUrl(value) || url.hasQuery() || url.hasFragment())
                 return QStringLiteral("wants an http or https URL, got '%1'").arg(value);
             o.publicUrl = value.endsWith(QLatin1Char('/')) ? value : value + QLatin1Char('/');
             return QString();
         }},
        {"latest-version", "X.Y",
         s("Version /checkversion announces, X.Y (default: %1).").arg(QStringLiteral(VANTRY_VERSION)),
         [](ServerOptions& o, const QString& value) {
             static const QRegularExpression shape(QStringLiteral("^[0-9]{1,6}\\.[0-9]{1,6}$"));
             if (!shape.match(value).hasMatch())
                 return QStringLiteral("wants X.Y, got '%1'").arg(value);
             // The version travels as a JSON number: "1.10" would arrive as 1.1 and never match.
             const QString shown = ServerOptions::versionText(value.toDouble());
             if (shown != value)
                 return QStringLiteral("'%1' does not survive as a number (it reads back as %2)")
                     .arg(value, shown);
             o.latestVersion = value;
             return QString();
         }},
        {"threads", "N",
         s("Request worker threads (default: 8 with SQLite; with PostgreSQL 4 per core, 8 to 32)."),
         whole(&ServerOptions::threads, 1, 256)},
        {"max-upload", "SIZE",
         s("Largest file the storage API accepts, in bytes, or with a K/M/G suffix (default: 4G)."),
         size(&ServerOptions::maxUploadBytes, qint64(1) << 50, "4G")},
        {"tls-cert", "FILE", s("PEM certificate (chain): serve HTTPS; needs --tls-key."),
         text(&ServerOptions::tlsCert)},
        {"tls-key", "FILE", s("PEM private key of --tls-cert."), text(&ServerOptions::tlsKey)},
        {"access-key", "KEY", s("Require this key (header X-Vantry-Access-Key) on every API call."),
         [](ServerOptions& o, const QString& value) {
             o.accessKey = value;
             return value.size() < 16 ? QStringLiteral("wants at least 16 characters") : QString();
         },
         false, always},
        {"max-connections", "N", s("Open connections at most (default: 4096)."),
         whole(&ServerOptions::maxConnections, 1)},
        {"max-connections-per-address", "N",
         s("Open connections from one client address at most (default: 128)."),
         whole(&ServerOptions::maxConnectionsPerAddress, 1)},
        {"header-timeout", "N", s("Seconds a request's headers may take (default: 10)."),
         whole(&ServerOptions::headerTimeout, 1)},
        {"body-timeout", "N", s("Seconds a body may stall, in or out (default: 30)."),
         whole(&ServerOptions::bodyTimeout, 1)},
        {"idle-timeout", "N", s("Seconds an idle connection is kept (default: 15)."),
         whole(&ServerOptions::idleTimeout, 1)},
        {"install-repeat-window", "N",
         s("Seconds in which installs of one app from one address count once (default: 600)."),
         whole(&ServerOptions::installRepeatWindow, 0)},
        {"installs-per-minute", "N",
         s("Install redirects per address and minute (default: 30; 0: unlimited)."),
         whole(&ServerOptions::installsPerMinute, 0)},
        {"crash-reports-per-minute", "N",
         s("Crash reports per address and minute (default: 5; 0: unlimited)."),
         whole(&ServerOptions::crashReportsPerMinute, 0)},
        {"registrations-per-minute", "N",
         s("/addnewuser calls per address and minute (default: 20; 0: unlimited)."),
         whole(&ServerOptions::registrationsPerMinute, 0)},
        {"apps-per-minute", "N",
         s("/createapp calls per user, and per address, and minute (default: 120; 0: unlimited)."),
         whole(&ServerOptions::appsPerMinute, 0)},
        {"max-crash-report", "SIZE", s("Largest crash report, in bytes or with K/M (default: 64K)."),
         size(&ServerOptions::maxCrashReportBytes, 1024 * 1024, "64K (up to 1M)")},
        {"owner-id", "ID", s("Account id of the storage's owner (default: self:<login name>)."),
         [](ServerOptions& o, const QString& value) {
             o.ownerId = value;
             return userIdShape().match(value).hasMatch()
                        ? QString()
                        : QStringLiteral("wants 1-128 characters of A-Z a-z 0-9 _ : -, got '%1'").arg(value);
         }},
        {"owner-name", "NAME", s("Owner's name (default: the account's full name)."),
         text(&ServerOptions::ownerName)},
        {"owner-email", "ADDRESS", s("Owner's e-mail address (default: login@host)."),
         text(&ServerOptions::ownerEmail)},
        {"owner-avatar", "URL", s("Link of the owner's picture (default: none)."),
         text(&ServerOptions::ownerAvatar)},
        {"storage", "URL",
         s("Where stored files live: file:DIR (default: the data folder's files/) or s3://bucket/prefix."),
         text(&ServerOptions::storage)},
        {"s3-endpoint", "URL", s("S3 endpoint URL (default: AWS_ENDPOINT_URL, else AWS)."),
         text(&ServerOptions::s3Endpoint)},
        {"s3-region", "REGION", s("S3 region (default: AWS_REGION, else us-east-1)."),
         text(&ServerOptions::s3Region)},
        {"s3-access-key", "ID", s("S3 access key id (default: AWS_ACCESS_KEY_ID)."),
         text(&ServerOptions::s3AccessKey), false, always},
        {"s3-secret-key", "KEY",
         s("S3 secret access key (default: AWS_SECRET_ACCESS_KEY; the environment or --config keeps it out "
           "of "
           "the process list)."),
         text(&ServerOptions::s3SecretKey), false, always},
        {"s3-path-style", "on|off",
         s("on: endpoint/bucket/key addressing, off: bucket.endpoint/key (default: on when an endpoint is "
           "given)."),
         [](ServerOptions& o, const QString& value) {
             if (value != QLatin1String("on") && value != QLatin1String("off"))
                 return QStringLiteral("wants on or off, got '%1'").arg(value);
             o.s3PathStyle = value == QLatin1String("on");
             return QString();
         }},
        {"webhook", "URL",
         s("POST an event to this http or https URL when an app is published or installed (repeatable)."),
         [](ServerOptions& o, const QString& value) {
             o.webhooks << value;
             return isWebUrl(value) ? QString() : QStringLiteral("wants an http or https URL");
         },
         true},
        {"webhook-secret", "TEXT",
         s("Sign the events with this key, X-Vantry-Signature: sha256=<HMAC> (default: "
           "VANTRY_WEBHOOK_SECRET)."),
         text(&ServerOptions::webhookSecret), false, always},
        {"to", "FOLDER", s("backup: the folder to write the copy to (made when missing, must be empty)."),
         text(&ServerOptions::backupTo)},
    };
}
} // namespace

std::optional<ServerOptions> ServerOptions::parse(const QStringList& arguments, QString* output,
                                                  int* exitCode) {
    const auto bad = [&](const QString& message) -> std::optional<ServerOptions> {
        *output = QStringLiteral("vantry-server: ") + message;
        *exitCode = 2;
        return std::nullopt;
    };
    const std::vector<Setting> table = settings();
    const auto find = [&table](const QString& name) -> const Setting* {
        for (const Setting& setting : table)
            if (name == QLatin1String(setting.name))
                return &setting;
        return nullptr;
    };

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The Vantry backend: users, app records, install statistics."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version."));
    const QCommandLineOption config(
        QStringLiteral("config"),
        QStringLiteral("Read settings from FILE: one 'name = value' line per long "
                       "option; options on the command line win."),
        QStringLiteral("FILE"));
    parser.addOptions({help, version, config});
    for (const Setting& setting : table)
        parser.addOption(QCommandLineOption(QString::fromLatin1(setting.name), setting.help,
                                            QString::fromLatin1(setting.valueName)));
    parser.addPositionalArgument(
        QStringLiteral("command"),
        QStringLiteral(
            "reset-secret USERID: forget the user's (lost) secret in the database the options name, so "
            "that its next /addnewuser issues a new one; then exit. backup --to FOLDER: copy the "
            "records, the storage token and the stored files while the server runs; then exit."),
        QStringLiteral("[reset-secret USERID | backup]"));

    if (!parser.parse(QStringList{QStringLiteral("vantry-server")} + arguments))
        return bad(parser.errorText());
    if (parser.isSet(help) || parser.isSet(version)) {
        *output = parser.isSet(help) ? parser.helpText()
                                     : QStringLiteral("vantry-server %1").arg(QStringLiteral(VANTRY_VERSION));
        *exitCode = 0;
        return std::nullopt;
    }

    // The file first, then the command line over it: its last value of an option, or its list of
    // a repeatable one, replaces the file's.
    QMap<QString, QStringList> given;
    if (parser.isSet(config)) {
        QString problem;
        const std::optional<ConfigFile> file = ConfigFile::read(
            parser.value(config), [&find](const QString& name) { return find(name) != nullptr; },
            [&find](const QString& name) { return find(name)->repeatable; }, &problem);
        if (!file)
            return bad(problem);
        given = file->values;
        for (auto it = given.cbegin(); file->worldReadable && it != given.cend(); ++it) {
            const Setting* setting = find(it.key());
            for (const QString& value : it.value())
                if (setting->secret && setting->secret(value))
                    return bad(QStringLiteral("%1 holds a secret (%2) and every account can read it: "
                                              "chmod o-r %1")
                                   .arg(parser.value(config), it.key()));
        }
    }
    for (const Setting& setting : table)
        if (const QString name = QString::fromLatin1(setting.name); parser.isSet(name))
            given[name] = setting.repeatable ? parser.values(name) : QStringList{parser.value(name)};

    ServerOptions o;
    o.dataDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                QStringLiteral("/Vantry/server");
    // The S3 settings and the webhook key fall back to the environment.
    o.s3Endpoint = qEnvironmentVariable("AWS_ENDPOINT_URL");
    o.s3Region = qEnvironmentVariable("AWS_REGION", qEnvironmentVariable("AWS_DEFAULT_REGION"));
    o.s3AccessKey = qEnvironmentVariable("AWS_ACCESS_KEY_ID");
    o.s3SecretKey = qEnvironmentVariable("AWS_SECRET_ACCESS_KEY");
    o.s3SessionToken = qEnvironmentVariable("AWS_SESSION_TOKEN");
    o.webhookSecret = qEnvironmentVariable("VANTRY_WEBHOOK_SECRET");
    for (const Setting& setting : table)
        for (const QString& value : given.value(QString::fromLatin1(setting.name)))
            if (const QString problem = setting.apply(o, value); !problem.isEmpty())
                return bad(QStringLiteral("--%1 %2").arg(QLatin1String(setting.name), problem));
    const auto isGiven = [&given](const char* name) { return given.contains(QLatin1String(name)); };

    if (const QStringList words = parser.positionalArguments(); !words.isEmpty()) {
        if (words.constFirst() == QLatin1String("backup")) {
            if (words.size() != 1 || o.backupTo.isEmpty())
                return bad(QStringLiteral("backup wants --to FOLDER and no other argument"));
            o.backup = true;
        } else if (words.constFirst() != QLatin1String("reset-secret")) {
            return bad(QStringLiteral("unexpected argument '%1'").arg(words.constFirst()));
        } else if (words.size() != 2 || !userIdShape().match(words.at(1)).hasMatch()) {
            return bad(
                QStringLiteral("reset-secret wants one user id (1-128 characters of A-Z a-z 0-9 _ : -)"));
        } else {
            o.resetSecretOf = words.at(1);
        }
    }
    if (isGiven("to") && !o.backup)
        return bad(QStringLiteral("--to goes with backup"));
    if (isGiven("tls-cert") != isGiven("tls-key"))
        return bad(QStringLiteral("--tls-cert and --tls-key go together"));
    if (isGiven("acme-webroot") && o.httpPort < 0)
        return bad(QStringLiteral("--acme-webroot is served by --http-listen: give both"));
    if (o.httpPort >= 0 && !o.publicUrl.startsWith(QLatin1String("https://")))
        return bad(QStringLiteral("--http-listen sends visitors to HTTPS: give --public-url https://…"));
    setOwnerDefaults(o);
    const bool s3OptionGiven = isGiven("s3-endpoint") || isGiven("s3-region") || isGiven("s3-access-key") ||
                               isGiven("s3-secret-key") || isGiven("s3-path-style");
    if (s3OptionGiven && !o.storage.startsWith(QLatin1String("s3://")))
        return bad(QStringLiteral("the --s3-* options go with --storage s3://bucket/prefix"));
    if (const QString problem = storageProblem(o); !problem.isEmpty())
        return bad(problem);
    if (isGiven("webhook-secret") && o.webhooks.isEmpty())
        return bad(QStringLiteral("--webhook-secret goes with --webhook"));
    return o;
}
