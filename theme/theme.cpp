#include "theme/theme.h"

#include "theme/field_accessible.h"

#include <QFontDatabase>
#include <QHash>
#include <QLoggingCategory>
#include <QSettings>

Q_LOGGING_CATEGORY(lcTheme, "kestrim.theme")

namespace {

const auto kIconFontPath = QStringLiteral(":/Kestrim/Theme/fonts/MaterialIcons-Regular.ttf");
const auto kCodeFamily = QStringLiteral("DejaVu Sans Mono");

// Fonts can be named in the app's preferences (QSettings): fonts/icon_font_file, a font file
// loaded instead of the embedded icon font (a build without it, or another icon font), and
// fonts/code_family, the family codes are shown in. Without them: the embedded icon font, and
// DejaVu Sans Mono where it is installed (Debian), else the platform's fixed-width font.
QString fontSetting(const char* key) {
    return QSettings().value(QLatin1String(key)).toString();
}

QString codeFamily() {
    const QString chosen = fontSetting("fonts/code_family");
    if (!chosen.isEmpty())
        return chosen;
    if (QFontDatabase::families().contains(kCodeFamily))
        return kCodeFamily;
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

QColor mix(const QColor& from, const QColor& to, double t) {
    auto lerp = [t](float a, float b) { return a + (b - a) * float(t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

} // namespace

Theme::Theme(QObject* parent)
    : QObject(parent) {
    kestrim::installFieldAccessibility();
    using namespace kestrim::md3;
    const Scheme light = tonalSpotScheme(kSeed, false);
    const Scheme dark = tonalSpotScheme(kSeed, true);
    for (std::size_t i = 0; i < kRoleCount; ++i) {
        m_light[i] = QColor::fromRgba(light.colors[i]);
        m_darkColors[i] = QColor::fromRgba(dark.colors[i]);
    }
    m_current = m_light;
    m_from = m_current;

    m_transition.setStartValue(0.0);
    m_transition.setEndValue(1.0);
    m_transition.setDuration(kTransitionMs);
    m_transition.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_transition, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { blend(value.toDouble()); });

    QString iconFontPath = fontSetting("fonts/icon_font_file");
    if (iconFontPath.isEmpty())
        iconFontPath = kIconFontPath;
    const int fontId = QFontDatabase::addApplicationFont(iconFontPath);
    const QStringList families = QFontDatabase::applicationFontFamilies(fontId);
    if (families.isEmpty())
        qCWarning(lcTheme) << "icon font could not be loaded from" << iconFontPath;
    else
        m_iconFamily = families.constFirst();
    m_monoFamily = codeFamily();
}

void Theme::setDark(bool dark) {
    if (dark == m_dark)
        return;
    m_dark = dark;
    // Start from what is on screen, so that flipping back mid-transition does not jump.
    m_transition.stop();
    m_from = m_current;
    emit darkChanged();
    m_transition.start();
}

void Theme::showDark(bool dark) {
    m_transition.stop();
    const bool changed = dark != m_dark;
    m_dark = dark;
    if (changed)
        emit darkChanged();
    blend(1.0);
}

QColor Theme::schemeColor(kestrim::md3::Role role, bool dark) const {
    return (dark ? m_darkColors : m_light)[std::size_t(role)];
}

void Theme::blend(double progress) {
    const Colors& target = m_dark ? m_darkColors : m_light;
    if (progress >= 1.0) {
        m_current = target;
    } else {
        for (std::size_t i = 0; i < m_current.size(); ++i)
            m_current[i] = mix(m_from[i], target[i], progress);
    }
    emit colorsChanged();
}

QFont Theme::typeStyle(qreal size, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(qRound(size));
    font.setWeight(weight);
    return font;
}

QColor Theme::alpha(const QColor& color, qreal opacity) {
    QColor result = color;
    result.setAlphaF(float(opacity));
    return result;
}

QString Theme::glyph(const QString& name) {
    // Code points of the icons the screens use, from the font's own code point list. Ligatures
    // would do the same, but a code point never depends on text shaping.
    static const QHash<QString, char16_t> codepoints{
        {QStringLiteral("add"), 0xe145},
        {QStringLiteral("delete"), 0xe872},
        {QStringLiteral("light_mode"), 0xe518},
        {QStringLiteral("dark_mode"), 0xe51c},
        {QStringLiteral("cloud_done"), 0xe2bf},
        {QStringLiteral("cloud_off"), 0xe2c1},
        {QStringLiteral("expand_more"), 0xe5cf},
        {QStringLiteral("expand_less"), 0xe5ce},
        {QStringLiteral("fingerprint"), 0xe90d},
        {QStringLiteral("lock_outline"), 0xe899},
        {QStringLiteral("visibility"), 0xe8f4},
        {QStringLiteral("visibility_off"), 0xe8f5},
        {QStringLiteral("logout"), 0xe9ba},
        {QStringLiteral("sync"), 0xe627},
        {QStringLiteral("key"), 0xe73c},
        {QStringLiteral("mail_outline"), 0xe0e1},
        {QStringLiteral("delete_forever"), 0xe92b},
        {QStringLiteral("lock_reset"), 0xeade},
        {QStringLiteral("person"), 0xe7fd},
        {QStringLiteral("arrow_back"), 0xe5c4},
        {QStringLiteral("cloud_sync"), 0xeb5a},
        {QStringLiteral("person_add"), 0xe7fe},
        {QStringLiteral("error_outline"), 0xe001},
        {QStringLiteral("check_circle_outline"), 0xe92d},
        {QStringLiteral("sync_problem"), 0xe629},
        {QStringLiteral("cloud_upload"), 0xe2c3},
        {QStringLiteral("warning"), 0xe002},
    };
    const auto it = codepoints.constFind(name);
    return it == codepoints.cend() ? name : QString(QChar(*it));
}
