#include "server/ServerOptions.h"

#include "server/Database.h"
#include "server/http/ClientAddress.h"
#include "server/storage/StorageSetup.h"

#include <QCommandLineParser>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>

#include <tuple>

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

std::optional<ServerOptions> ServerOptions::parse(const QStringList& arguments, QString* output,
                                                  int* exitCode) {
    ServerOptions o;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The Vantry backend: users, app records, install statistics."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version."));
    const QCommandLineOption dataDir(
        QStringLiteral("data-dir"),
        QStringLiteral("Folder of the database (default: the user's data folder)."), QStringLiteral("DIR"));
    const QCommandLineOption database(
        QStringLiteral("database"),
        QStringLiteral("sqlite:PATH or postgresql://USER:PASSWORD@HOST:PORT/NAME (default: "
                       "sqlite:DIR/vantry.sqlite3)."),
        QStringLiteral("URL"));
    const QCommandLineOption listen(
        QStringLiteral("listen"),
        QStringLiteral("Address to serve on (default: 127.0.0.1:8027; port 0 = any)."),
        QStringLiteral("HOST:PORT"));
    const QCommandLineOption publicUrl(
        QStringLiteral("public-url"),
        QStringLiteral("Base URL of the public app links (default: http://HOST:PORT/)."),
        QStringLiteral("URL"));
    const QCommandLineOption latest(QStringLiteral("latest-version"),
                                    QStringLiteral("Version /checkversion announces, X.Y (default: %1).")
                                        .arg(QStringLiteral(VANTRY_VERSION)),
                                    QStringLiteral("X.Y"));
    const QCommandLineOption threads(
        QStringLiteral("threads"),
        QStringLiteral("Request worker threads (default: 8 with SQLite, 32 with PostgreSQL)."),
        QStringLiteral("N"));
    const QCommandLineOption maxUpload(
        QStringLiteral("max-upload"),
        QStringLiteral("Largest file the storage API accepts, in bytes, or with a "
                       "K/M/G suffix (default: 4G)."),
        QStringLiteral("SIZE"));
    const QCommandLineOption tlsCert(QStringLiteral("tls-cert"),
                                     QStringLiteral("PEM certificate (chain): serve HTTPS; needs --tls-key."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption tlsKey(QStringLiteral("tls-key"),
                                    QStringLiteral("PEM private key of --tls-cert."), QStringLiteral("FILE"));
    const QCommandLineOption accessKey(
        QStringLiteral("access-key"),
        QStringLiteral("Require this key (header X-Vantry-Access-Key) on every API call."),
        QStringLiteral("KEY"));
    const QCommandLineOption httpListen(
        QStringLiteral("http-listen"),
        QStringLiteral("Also serve plain HTTP here: ACME challenges, and a 308 to the https public URL."),
        QStringLiteral("HOST:PORT"));
    const QCommandLineOption acmeWebroot(
        QStringLiteral("acme-webroot"),
        QStringLiteral("Folder whose .well-known/acme-challenge/ files --http-listen serves."),
        QStringLiteral("DIR"));
    const QCommandLineOption trustedProxy(
        QStringLiteral("trusted-proxy"),
        QStringLiteral("A proxy range (CIDR, IPv4 or IPv6; repeatable) whose Forwarded or X-Forwarded-For "
                       "header names the client."),
        QStringLiteral("CIDR"));
    const QCommandLineOption logFormat(
        QStringLiteral("log-format"),
        QStringLiteral("text (default) or json: one JSON object per request line."),
        QStringLiteral("text|json"));
    // Whole-number limits: option, description, target, smallest allowed value.
    struct Limit {
        QCommandLineOption option;
        int* target;
        int minimum;
    };
    const auto limit = [](const char* name, const QString& text, int* target, int minimum) {
        return Limit{QCommandLineOption(QString::fromLatin1(name), text, QStringLiteral("N")), target,
                     minimum};
    };
    const QList<Limit> limits{
        limit("max-connections", QStringLiteral("Open connections at most (default: 4096)."),
              &o.maxConnections, 1),
        limit("max-connections-per-address",
              QStringLiteral("Open connections from one client address at most (default: 128)."),
              &o.maxConnectionsPerAddress, 1),
        limit("header-timeout", QStringLiteral("Seconds a request's headers may take (default: 10)."),
              &o.headerTimeout, 1),
        limit("body-timeout", QStringLiteral("Seconds a body may stall, in or out (default: 30)."),
              &o.bodyTimeout, 1),
        limit("idle-timeout", QStringLiteral("Seconds an idle connection is kept (default: 15)."),
              &o.idleTimeout, 1),
        limit("install-repeat-window",
              QStringLiteral(
                  "Seconds in which installs of one app from one address count once (default: 600)."),
              &o.installRepeatWindow, 0),
        limit("installs-per-minute",
              QStringLiteral("Install redirects per address and minute (default: 30; 0: "
                             "unlimited)."),
              &o.installsPerMinute, 0),
        limit("crash-reports-per-minute",
              QStringLiteral("Crash reports per address and minute (default: 5; 0: unlimited)."),
              &o.crashReportsPerMinute, 0),
        limit("registrations-per-minute",
              QStringLiteral("/addnewuser calls per address and minute (default: 20; 0: unlimited)."),
              &o.registrationsPerMinute, 0),
        limit("apps-per-minute",
              QStringLiteral("/createapp calls per user, and per address, and minute (default: 120; 0: "
                             "unlimited)."),
              &o.appsPerMinute, 0),
    };
    const QCommandLineOption maxCrash(
        QStringLiteral("max-crash-report"),
        QStringLiteral("Largest crash report, in bytes or with K/M (default: 64K)."), QStringLiteral("SIZE"));

    const QCommandLineOption ownerId(
        QStringLiteral("owner-id"),
        QStringLiteral("Account id of the storage's owner (default: self:<login name>)."),
        QStringLiteral("ID"));
    const QCommandLineOption ownerName(QStringLiteral("owner-name"),
                                       QStringLiteral("Owner's name (default: the account's full name)."),
                                       QStringLiteral("NAME"));
    const QCommandLineOption ownerEmail(QStringLiteral("owner-email"),
                                        QStringLiteral("Owner's e-mail address (default: login@host)."),
                                        QStringLiteral("ADDRESS"));
    const QCommandLineOption ownerAvatar(QStringLiteral("owner-avatar"),
                                         QStringLiteral("Link of the owner's picture (default: none)."),
                                         QStringLiteral("URL"));
    const QCommandLineOption storage(
        QStringLiteral("storage"),
        QStringLiteral("Where stored files live: file:DIR (default: the data folder's files/) or "
                       "s3://bucket/prefix."),
        QStringLiteral("URL"));
    const QCommandLineOption s3Endpoint(
        QStringLiteral("s3-endpoint"),
        QStringLiteral("S3 endpoint URL (default: AWS_ENDPOINT_URL, else AWS)."), QStringLiteral("URL"));
    const QCommandLineOption s3Region(QStringLiteral("s3-region"),
                                      QStringLiteral("S3 region (default: AWS_REGION, else us-east-1)."),
                                      QStringLiteral("REGION"));
    const QCommandLineOption s3AccessKey(QStringLiteral("s3-access-key"),
                                         QStringLiteral("S3 access key id (default: AWS_ACCESS_KEY_ID)."),
                                         QStringLiteral("ID"));
    const QCommandLineOption s3SecretKey(
        QStringLiteral("s3-secret-key"),
        QStringLiteral("S3 secret access key (default: AWS_SECRET_ACCESS_KEY; the environment keeps it "
                       "out of the process list)."),
        QStringLiteral("KEY"));
    const QCommandLineOption s3PathStyle(
        QStringLiteral("s3-path-style"),
        QStringLiteral("on: endpoint/bucket/key addressing, off: bucket.endpoint/key (default: on when an "
                       "endpoint is given)."),
        QStringLiteral("on|off"));
    const QCommandLineOption webhook(
        QStringLiteral("webhook"),
        QStringLiteral("POST an event to this http or https URL when an app is published or installed "
                       "(repeatable)."),
        QStringLiteral("URL"));
    const QCommandLineOption webhookSecret(
        QStringLiteral("webhook-secret"),
        QStringLiteral("Sign the events with this key, X-Vantry-Signature: sha256=<HMAC> (default: "
                       "VANTRY_WEBHOOK_SECRET)."),
        QStringLiteral("TEXT"));
    parser.addOptions({webhook, webhookSecret});
    parser.addOptions({help,        version,     dataDir,      database,  listen,     publicUrl,  latest,
                       threads,     maxUpload,   tlsCert,      tlsKey,    accessKey,  maxCrash,   ownerId,
                       ownerName,   ownerEmail,  ownerAvatar,  storage,   s3Endpoint, s3Region,   s3AccessKey,
                       s3SecretKey, s3PathStyle, trustedProxy, logFormat, httpListen, acmeWebroot});
    for (const Limit& l : limits)
        parser.addOption(l.option);
    parser.addPositionalArgument(
        QStringLiteral("reset-secret"),
        QStringLiteral("reset-secret USERID: forget the user's (lost) secret in the database the options "
                       "name, so that its next /addnewuser issues a new one; then exit."),
        QStringLiteral("[reset-secret USERID]"));

    const auto bad = [&](const QString& message) -> std::optional<ServerOptions> {
        *output = QStringLiteral("vantry-server: ") + message;
        *exitCode = 2;
        return std::nullopt;
    };
    if (!parser.parse(QStringList{QStringLiteral("vantry-server")} + arguments))
        return bad(parser.errorText());
    if (parser.isSet(help) || parser.isSet(version)) {
        *output = parser.isSet(help) ? parser.helpText()
                                     : QStringLiteral("vantry-server %1").arg(QStringLiteral(VANTRY_VERSION));
        *exitCode = 0;
        return std::nullopt;
    }
    if (const QStringList words = parser.positionalArguments(); !words.isEmpty()) {
        if (words.constFirst() != QLatin1String("reset-secret"))
            return bad(QStringLiteral("unexpected argument '%1'").arg(words.constFirst()));
        if (words.size() != 2 || !userIdShape().match(words.at(1)).hasMatch())
            return bad(
                QStringLiteral("reset-secret wants one user id (1-128 characters of A-Z a-z 0-9 _ : -)"));
        o.resetSecretOf = words.at(1);
    }

    for (const auto& [option, host, port] :
         {std::tuple{&listen, &o.host, &o.port}, std::tuple{&httpListen, &o.httpHost, &o.httpPort}}) {
        if (!parser.isSet(*option))
            continue;
        const QString value = parser.value(*option);
        const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
        bool ok = false;
        *port = colon > 0 ? value.mid(colon + 1).toInt(&ok) : -1;
        if (!ok || *port < 0 || *port > 65535)
            return bad(
                QStringLiteral("--%1 wants HOST:PORT, got '%2'").arg(option->names().constFirst(), value));
        *host = value.left(colon);
        if (host->startsWith(QLatin1Char('[')) && host->endsWith(QLatin1Char(']')))
            *host = host->mid(1, host->size() - 2);
    }
    if (parser.isSet(publicUrl)) {
        QString value = parser.value(publicUrl);
        const QUrl url(value, QUrl::StrictMode);
        if (!url.isValid() ||
            (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) ||
            url.host().isEmpty() || url.hasQuery() || url.hasFragment())
            return bad(QStringLiteral("--public-url wants an http or https URL, got '%1'").arg(value));
        if (!value.endsWith(QLatin1Char('/')))
            value += QLatin1Char('/');
        o.publicUrl = value;
    }
    o.acmeWebroot = parser.value(acmeWebroot);
    if (!o.acmeWebroot.isEmpty() && o.httpPort < 0)
        return bad(QStringLiteral("--acme-webroot is served by --http-listen: give both"));
    if (o.httpPort >= 0 && !o.publicUrl.startsWith(QLatin1String("https://")))
        return bad(QStringLiteral("--http-listen sends visitors to HTTPS: give --public-url https://…"));
    if (parser.isSet(latest)) {
        const QString value = parser.value(latest);
        static const QRegularExpression shape(QStringLiteral("^[0-9]{1,6}\\.[0-9]{1,6}$"));
        if (!shape.match(value).hasMatch())
            return bad(QStringLiteral("--latest-version wants X.Y, got '%1'").arg(value));
        // The version travels as a JSON number: "1.10" would arrive as 1.1 and never match.
        if (versionText(value.toDouble()) != value)
            return bad(
                QStringLiteral("--latest-version '%1' does not survive as a number (it reads back as %2)")
                    .arg(value, versionText(value.toDouble())));
        o.latestVersion = value;
    }
    if (parser.isSet(threads)) {
        bool ok = false;
        o.threads = parser.value(threads).toInt(&ok);
        if (!ok || o.threads < 1 || o.threads > 256)
            return bad(QStringLiteral("--threads wants a number from 1 to 256"));
    }
    for (const Limit& l : limits) {
        if (!parser.isSet(l.option))
            continue;
        bool ok = false;
        *l.target = parser.value(l.option).toInt(&ok);
        if (!ok || *l.target < l.minimum)
            return bad(QStringLiteral("--%1 wants a whole number of at least %2")
                           .arg(l.option.names().constFirst())
                           .arg(l.minimum));
    }
    if (parser.isSet(accessKey)) {
        o.accessKey = parser.value(accessKey);
        if (o.accessKey.size() < 16)
            return bad(QStringLiteral("--access-key wants at least 16 characters"));
    }
    if (parser.isSet(maxCrash)) {
        const std::optional<qint64> size = parseSize(parser.value(maxCrash));
        if (!size || *size > 1024 * 1024)
            return bad(QStringLiteral("--max-crash-report wants a size up to 1M, got '%1'")
                           .arg(parser.value(maxCrash)));
        o.maxCrashReportBytes = *size;
    }
    if (parser.isSet(maxUpload)) {
        const std::optional<qint64> size = parseSize(parser.value(maxUpload));
        if (!size)
            return bad(QStringLiteral("--max-upload wants a size such as 4G, got '%1'")
                           .arg(parser.value(maxUpload)));
        o.maxUploadBytes = *size;
    }
    if (parser.isSet(logFormat)) {
        const QString format = parser.value(logFormat);
        if (format != QLatin1String("text") && format != QLatin1String("json"))
            return bad(QStringLiteral("--log-format wants text or json, got '%1'").arg(format));
        o.jsonLog = format == QLatin1String("json");
    }
    o.trustedProxies = parser.values(trustedProxy);
    if (QString range; !TrustedProxies::parse(o.trustedProxies, &range))
        return bad(QStringLiteral("--trusted-proxy wants a range such as 10.0.0.0/8 or fd00::/8, got '%1'")
                       .arg(range));
    if (parser.isSet(tlsCert) != parser.isSet(tlsKey))
        return bad(QStringLiteral("--tls-cert and --tls-key go together"));
    o.tlsCert = parser.value(tlsCert);
    o.tlsKey = parser.value(tlsKey);
    if (parser.isSet(ownerId) && !userIdShape().match(parser.value(ownerId)).hasMatch())
        return bad(QStringLiteral("--owner-id wants 1-128 characters of A-Z a-z 0-9 _ : -, got '%1'")
                       .arg(parser.value(ownerId)));
    o.ownerId = parser.value(ownerId);
    o.ownerName = parser.value(ownerName);
    o.ownerEmail = parser.value(ownerEmail);
    o.ownerAvatar = parser.value(ownerAvatar);
    setOwnerDefaults(o);

    o.storage = parser.value(storage);
    const auto setting = [&parser](const QCommandLineOption& option, const char* variable) {
        return parser.isSet(option) ? parser.value(option) : qEnvironmentVariable(variable);
    };
    o.s3Endpoint = setting(s3Endpoint, "AWS_ENDPOINT_URL");
    o.s3Region = setting(s3Region, "AWS_REGION");
    if (o.s3Region.isEmpty())
        o.s3Region = qEnvironmentVariable("AWS_DEFAULT_REGION");
    o.s3AccessKey = setting(s3AccessKey, "AWS_ACCESS_KEY_ID");
    o.s3SecretKey = setting(s3SecretKey, "AWS_SECRET_ACCESS_KEY");
    o.s3SessionToken = qEnvironmentVariable("AWS_SESSION_TOKEN");
    if (parser.isSet(s3PathStyle)) {
        const QString value = parser.value(s3PathStyle);
        if (value != QLatin1String("on") && value != QLatin1String("off"))
            return bad(QStringLiteral("--s3-path-style wants on or off, got '%1'").arg(value));
        o.s3PathStyle = value == QLatin1String("on");
    }
    const bool s3OptionGiven = parser.isSet(s3Endpoint) || parser.isSet(s3Region) ||
                               parser.isSet(s3AccessKey) || parser.isSet(s3SecretKey) ||
                               parser.isSet(s3PathStyle);
    if (s3OptionGiven && !o.storage.startsWith(QLatin1String("s3://")))
        return bad(QStringLiteral("the --s3-* options go with --storage s3://bucket/prefix"));
    if (const QString problem = storageProblem(o); !problem.isEmpty())
        return bad(problem);

    for (const QString& value : parser.values(webhook)) {
        const QUrl url(value, QUrl::StrictMode);
        if (!url.isValid() ||
            (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) ||
            url.host().isEmpty())
            return bad(QStringLiteral("--webhook wants an http or https URL"));
        o.webhooks << value;
    }
    o.webhookSecret = parser.isSet(webhookSecret) ? parser.value(webhookSecret)
                                                  : qEnvironmentVariable("VANTRY_WEBHOOK_SECRET");
    if (parser.isSet(webhookSecret) && o.webhooks.isEmpty())
        return bad(QStringLiteral("--webhook-secret goes with --webhook"));

    o.dataDir = parser.isSet(dataDir)
                    ? parser.value(dataDir)
                    : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                          QStringLiteral("/Vantry/server");
    if (o.dataDir.isEmpty())
        return bad(QStringLiteral("--data-dir must not be empty"));
    if (parser.isSet(database)) {
        o.database = parser.value(database);
        if (!Database::isSupportedUrl(o.database))
            return bad(QStringLiteral("--database wants sqlite:PATH or postgresql://…, got '%1'")
                           .arg(Database::displayUrl(o.database)));
    }
    return o;
}
