/*
 * Verifies the user through polkit and looks up enrolled fingerprints through fprintd, both over
 * the bus given at construction. The methods are coroutines that suspend on a D-Bus call and turn
 * its reply into a VerificationReply. In the support check, an absent authority is an ordinary
 * "no", while an authority that fails or answers in an unexpected form is a failure. verifyUser
 * can discover that no agent is there to show a prompt; it records this in a flag that later
 * support checks and verifications consult before they use the bus.
 */
#include "platform/polkit_verification.h"

#include "platform/platform_log.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QMap>
#include <climits>
#include <pwd.h>
#include <qcoro/qcorodbus.h>
#include <unistd.h>
#include <vector>

namespace kestrim {

namespace {

const QString kPolkitService = QStringLiteral("org.freedesktop.PolicyKit1");
const QString kPolkitPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString kPolkitInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
const QString kFprintService = QStringLiteral("net.reactivated.Fprint");
const QString kFprintManagerPath = QStringLiteral("/net/reactivated/Fprint/Manager");
const QString kFprintManagerInterface = QStringLiteral("net.reactivated.Fprint.Manager");
const QString kFprintDeviceInterface = QStringLiteral("net.reactivated.Fprint.Device");

constexpr uint kAllowUserInteraction = 0x1;
// The user may take as long as they like over the prompt.
constexpr int kNoTimeout = INT_MAX;

// Anything but a proper reply counts, so an invalid message is treated as an error too.
bool isError(const QDBusMessage& reply) {
    return reply.type() != QDBusMessage::ReplyMessage;
}

// The error's own words; its name where it has none.
QString errorText(const QDBusMessage& reply) {
    if (!reply.errorMessage().isEmpty())
        return reply.errorMessage();
    if (!reply.errorName().isEmpty())
        return reply.errorName();
    return QStringLiteral("The D-Bus call failed");
}

// Nobody answers under the name: no authority (or no fprintd) on this bus.
bool isAbsent(const QDBusMessage& reply) {
    // Qt's error enumeration has no value for NameHasNoOwner, so that case is matched by its D-Bus
    // name.
    const QDBusError::ErrorType type = QDBusError(reply).type();
    return type == QDBusError::ServiceUnknown || type == QDBusError::Disconnected ||
           reply.errorName() == u"org.freedesktop.DBus.Error.NameHasNoOwner";
}

// Returns an empty string when the user database has no entry for the uid or the lookup fails.
QString currentUserName() {
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system names no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? std::size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A missing entry is not an error to getpwuid_r: it returns 0 and leaves `found` null, so both
    // have to be tested.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    // The name points into `buffer`, so it is copied into a QString before the buffer goes away.
    return QString::fromLocal8Bit(found->pw_name);
}

// polkit's subject for this process: its unique name on the bus the authority answers on.
QDBusArgument busNameSubject(const QString& uniqueName) {
    // Built by hand to get the D-Bus type (sa{sv}): a kind, then a map of properties. Wrapping the
    // name in QDBusVariant makes the map's values variants, as polkit's signature demands.
    QDBusArgument subject;
    subject.beginStructure();
    subject << QStringLiteral("system-bus-name");
    subject.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QDBusVariant>());
    subject.beginMapEntry();
    subject << QStringLiteral("name") << QDBusVariant(uniqueName);
    subject.endMapEntry();
    subject.endMap();
    subject.endStructure();
    return subject;
}

// Even an empty map has to state its key and value types, since the message's signature must say
// a{ss}.
QDBusArgument noDetails() {
    QDBusArgument details;
    details.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    details.endMap();
    return details;
}

QDBusMessage polkitCall(const QString& method) {
    return QDBusMessage::createMethodCall(kPolkitService, kPolkitPath, kPolkitInterface, method);
}

// The action ids of an EnumerateActions reply, a(ssssssuuua{ss}).
QStringList actionIds(const QDBusArgument& actions) {
    // Reading moves a cursor through the reply, so the begin and end calls must mirror its
    // nesting. The caller checks the signature first, which is what makes the fixed field order
    // below valid.
    QStringList ids;
    actions.beginArray();
    while (!actions.atEnd()) {
        QString id, description, message, vendor, vendorUrl, iconName;
        uint implicitAny = 0, implicitInactive = 0, implicitActive = 0;
        QMap<QString, QString> annotations;
        actions.beginStructure();
        // Only the id is kept, but the other nine fields are read as well, in their wire order, to
        // bring the cursor to the end of the structure.
        actions >> id >> description >> message >> vendor >> vendorUrl >> iconName >> implicitAny >>
            implicitInactive >> implicitActive >> annotations;
        actions.endStructure();
        ids << id;
    }
    actions.endArray();
    return ids;
}

} // namespace

PolkitVerification::PolkitVerification(QDBusConnection systemBus)
    : m_bus(std::move(systemBus)) {}

QCoro::Task<VerificationReply<bool>> PolkitVerification::isDeviceSupported() {
    using Reply = VerificationReply<bool>;
    // Once a verification has found no agent, the answer stays false even though the authority
    // still knows the action.
    if (m_noAgent)
        co_return Reply::success(false);
    if (!m_bus.isConnected()) {
        qCInfo(lcPlatform) << "No system bus, so no polkit authority:"
                           << m_bus.lastError().message();
        co_return Reply::success(false);
    }

    QDBusMessage call = polkitCall(QStringLiteral("EnumerateActions"));
    call << QString(); // the descriptions' locale; only the ids are read
    const QDBusMessage reply = co_await m_bus.asyncCall(call);
    if (isError(reply)) {
        if (isAbsent(reply)) {
            qCInfo(lcPlatform) << "No polkit authority answers:" << reply.errorMessage();
            co_return Reply::success(false);
        }
        qCWarning(lcPlatform) << "The polkit authority failed:" << reply.errorName()
                              << reply.errorMessage();
        co_return Reply::failure(errorText(reply));
    }
    // The signature is compared before unpacking because actionIds() extracts the fields without
    // checking their types.
    if (reply.arguments().isEmpty() || reply.signature() != u"a(ssssssuuua{ss})")
        co_return Reply::failure(QStringLiteral("The polkit authority gave an unexpected answer"));

    // The action is looked for among all those the authority lists. A running polkit without this
    // app's policy therefore gives a successful reply holding false, not a failure.
    const bool known = actionIds(reply.arguments().constFirst().value<QDBusArgument>())
                           .contains(QString(kUnlockAction));
    if (!known)
        qCInfo(lcPlatform) << "The polkit authority does not know" << kUnlockAction
                           << "(the app's policy is not installed)";
    co_return Reply::success(known);
}

QCoro::Task<VerificationReply<bool>> PolkitVerification::canCheckBiometrics() {
    // Whether a fingerprint is offered is up to the agent's PAM stack; all this side can tell
    // is whether the agent will be asked at all.
    co_return co_await isDeviceSupported();
}

QCoro::Task<VerificationReply<QList<BiometricKind>>> PolkitVerification::enrolledBiometrics() {
    using Reply = VerificationReply<QList<BiometricKind>>;
    // Without a bus the answer is an empty list, not a failure; the fprintd errors below are
    // handled the same way.
    if (!m_bus.isConnected())
        co_return Reply::success({});

    const QDBusMessage devices = co_await m_bus.asyncCall(QDBusMessage::createMethodCall(
        kFprintService, kFprintManagerPath, kFprintManagerInterface, QStringLiteral("GetDevices")));
    // An absent fprintd is normal on machines without a reader, so only other problems are logged.
    if (isError(devices) || devices.arguments().isEmpty()) {
        if (!isAbsent(devices))
            qCInfo(lcPlatform) << "fprintd did not list its devices:" << devices.errorMessage();
        co_return Reply::success({});
    }

    const QString user = currentUserName();
    const auto paths = qdbus_cast<QList<QDBusObjectPath>>(devices.arguments().constFirst());
    // Devices are asked one after another, and the first with at least one enrolled finger settles
    // the answer. With two readers where only the second has prints, the first is passed over and
    // the second yields Fingerprint. The kind is never listed twice.
    for (const QDBusObjectPath& path : paths) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kFprintService, path.path(), kFprintDeviceInterface,
                                           QStringLiteral("ListEnrolledFingers"));
        call << user;
        const QDBusMessage fingers = co_await m_bus.asyncCall(call);
        // fprintd answers NoEnrolledPrints when the user has none on this device.
        if (isError(fingers) || fingers.arguments().isEmpty())
            continue;
        if (!qdbus_cast<QStringList>(fingers.arguments().constFirst()).isEmpty())
            co_return Reply::success({BiometricKind::Fingerprint});
    }
    co_return Reply::success({});
}

QCoro::Task<VerificationReply<VerificationOutcome>>
PolkitVerification::verifyUser(VerificationRequest) {
    using Reply = VerificationReply<VerificationOutcome>;
    // Answers at once, without another polkit call, after an earlier verification met a challenge.
    if (m_noAgent)
        co_return Reply::success(VerificationOutcome::Unavailable);
    // A missing bus is a failure here, whereas isDeviceSupported() reports it as unsupported. The
    // fallback text keeps the failure from having an empty message.
    if (!m_bus.isConnected())
        co_return Reply::failure(m_bus.lastError().message().isEmpty()
                                     ? QStringLiteral("Not connected to the system bus")
                                     : m_bus.lastError().message());

    QDBusMessage call = polkitCall(QStringLiteral("CheckAuthorization"));
    // The arguments follow the order of CheckAuthorization: subject, action id, details, flags,
    // cancellation id. The subject is this connection's own unique name, so it must be sent over
    // the same bus. The casts fix the D-Bus types, for example a plain string for the action id.
    call << QVariant::fromValue(busNameSubject(m_bus.baseService())) << QString(kUnlockAction)
         << QVariant::fromValue(noDetails()) << uint(kAllowUserInteraction) << QString();
    // The prompt may stay open for long; this object may be gone when polkit answers.
    const std::weak_ptr<const bool> alive = m_life;
    // The default D-Bus timeout could end the call while the user is still at the prompt. The weak
    // pointer lives in the coroutine's own frame, so it can be tested after the wait even if the
    // object is gone; that test has to precede the write to m_noAgent.
    const QDBusMessage reply = co_await m_bus.asyncCall(call, kNoTimeout);
    if (alive.expired())
        co_return Reply::failure(QStringLiteral("The verification was closed"));
    if (isError(reply)) {
        qCWarning(lcPlatform) << "polkit could not check the unlock action:" << reply.errorName()
                              << reply.errorMessage();
        co_return Reply::failure(errorText(reply));
    }
    // The expected structure holds two booleans, authorized and challenge, and a string map. Any
    // other shape is refused before the extraction below relies on it.
    if (reply.arguments().isEmpty() || reply.signature() != u"(bba{ss})")
        co_return Reply::failure(QStringLiteral("The polkit authority gave an unexpected answer"));

    bool authorized = false;
    bool challenge = false;
    QMap<QString, QString> details;
    const auto result = reply.arguments().constFirst().value<QDBusArgument>();
    result.beginStructure();
    result >> authorized >> challenge >> details;
    result.endStructure();

    // The order of the tests decides the outcome: authorized gives Verified whatever the challenge
    // flag says, false with a challenge gives Unavailable, and false without one gives
    // NotVerified.
    if (authorized)
        co_return Reply::success(VerificationOutcome::Verified);
    if (challenge) {
        // With interaction allowed, a challenge means no agent could take it: no prompt will
        // ever appear in this session.
        m_noAgent = true;
        qCWarning(lcPlatform)
            << "The polkit authority has no authentication agent for this session, "
               "so no prompt can be shown; the app opens without verification "
               "in this run";
        co_return Reply::success(VerificationOutcome::Unavailable);
    }
    // A plain refusal leaves m_noAgent unset, so the next call asks polkit again.
    co_return Reply::success(VerificationOutcome::NotVerified);
}

} // namespace kestrim
