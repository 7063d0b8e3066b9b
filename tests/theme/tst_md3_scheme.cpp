/*
 * Checks the md3 colour code against stored reference values read from a JSON file. initTestCase
 * must run first, as it fills the array of seeds that the data functions turn into rows. Each
 * data-driven test then recomputes a result from its row's seed and compares it with the stored
 * one. Colours are compared exactly, as hex text, and hues and tones as doubles within a small
 * tolerance. The last two tests have no rows: one checks that the reference data names the roles
 * in the code, the other checks a range without using the data.
 */
#include "theme/md3_color.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <map>

using namespace kestrim::md3;

// Reference tonal-spot schemes (2021 colour rules, standard contrast) for two seeds: every role
// in light and dark, and every tone of the six palettes.
class TestMd3Scheme : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void seedHct_data();
    void seedHct();
    void roles_data();
    void roles();
    void paletteTones_data();
    void paletteTones();
    void paletteKeyColors_data();
    void paletteKeyColors();
    void fixtureCoversEveryRole();
    void contrastLevelsStayInRange();

private:
    // Filled once by initTestCase and only read afterwards. The loops go through std::as_const so
    // that iterating does not detach the shared array.
    QJsonArray m_seeds;
};

namespace {

// Text that is not a hex number, or a value that is not a string, gives 0 without an error, so a
// bad fixture entry shows up as a colour mismatch.
Argb parseArgb(const QJsonValue& v) {
    return Argb(v.toString().toUInt(nullptr, 16));
}

// Pads to eight digits in upper case, so 0x0000000A becomes "0000000A". Expected values pass
// through here too, which makes the letter case used in the fixture irrelevant.
QString hex(Argb argb) {
    return QStringLiteral("%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper();
}

// Tries the enum values from 0 to kRoleCount - 1, so it relies on the roles being numbered without
// gaps. An unknown name gives nullopt, which lets the caller fail with that name.
std::optional<Role> roleByName(const QString& name) {
    for (std::size_t i = 0; i < kRoleCount; ++i) {
        if (QString::fromUtf8(roleName(Role(i)).data(), qsizetype(roleName(Role(i)).size())) ==
            name)
            return Role(i);
    }
    return std::nullopt;
}

// The reference points into p, so p must outlive its use.
const TonalPalette& paletteByName(const Palettes& p, const QString& name) {
    // Holds pointers to members, not palettes, so one static table serves whichever Palettes
    // object is passed in.
    static const std::map<QString, const TonalPalette Palettes::*> members{
        {QStringLiteral("primary"), &Palettes::primary},
        {QStringLiteral("secondary"), &Palettes::secondary},
        {QStringLiteral("tertiary"), &Palettes::tertiary},
        {QStringLiteral("neutral"), &Palettes::neutral},
        {QStringLiteral("neutralVariant"), &Palettes::neutralVariant},
        {QStringLiteral("error"), &Palettes::error},
    };
    // at() throws std::out_of_range for a name outside the table, so an unexpected palette in the
    // fixture ends in an error and not in a wrong palette.
    return p.*members.at(name);
}

// Doubles computed by the same steps agree to far better than this; a real fault is off by
// whole units.
constexpr double kTolerance = 1e-9;

} // namespace

void TestMd3Scheme::initTestCase() {
    QFile file(QStringLiteral(KESTRIM_MD3_VECTORS));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
    m_seeds = QJsonDocument::fromJson(file.readAll()).object().value("seeds").toArray();
    // Broken JSON or a missing "seeds" key yields an empty array, not an error. Without this check
    // fixtureCoversEveryRole would loop over nothing and pass.
    QVERIFY(!m_seeds.isEmpty());
}

void TestMd3Scheme::seedHct_data() {
    QTest::addColumn<Argb>("seed");
    QTest::addColumn<double>("hue");
    QTest::addColumn<double>("chroma");
    QTest::addColumn<double>("tone");
    for (const QJsonValue& s : std::as_const(m_seeds)) {
        const QJsonObject o = s.toObject();
        const QJsonObject hct = o.value("seedHct").toObject();
        QTest::newRow(qPrintable(o.value("seed").toString()))
            << parseArgb(o.value("seed")) << hct.value("hue").toDouble()
            << hct.value("chroma").toDouble() << hct.value("tone").toDouble();
    }
}

void TestMd3Scheme::seedHct() {
    QFETCH(Argb, seed);
    QFETCH(double, hue);
    QFETCH(double, chroma);
    QFETCH(double, tone);
    const Hct hct = Hct::fromArgb(seed);
    QVERIFY(std::abs(hct.hue() - hue) < kTolerance);
    QVERIFY(std::abs(hct.chroma() - chroma) < kTolerance);
    QVERIFY(std::abs(hct.tone() - tone) < kTolerance);
}

// One row per seed, mode and role. The roles come from the fixture, so a role absent there gets no
// row; fixtureCoversEveryRole guards against that.
void TestMd3Scheme::roles_data() {
    QTest::addColumn<Argb>("seed");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("argb");
    QTest::addColumn<double>("tone");
    for (const QJsonValue& s : std::as_const(m_seeds)) {
        const QJsonObject o = s.toObject();
        for (const bool dark : {false, true}) {
            const QJsonObject roles = o.value(dark ? "dark" : "light").toObject();
            for (auto it = roles.begin(); it != roles.end(); ++it) {
                const QJsonObject expected = it.value().toObject();
                QTest::addRow("%s %s %s", qPrintable(o.value("seed").toString()),
                              dark ? "dark" : "light", qPrintable(it.key()))
                    << parseArgb(o.value("seed")) << dark << it.key()
                    << hex(parseArgb(expected.value("argb"))) << expected.value("tone").toDouble();
            }
        }
    }
}

void TestMd3Scheme::roles() {
    QFETCH(Argb, seed);
    QFETCH(bool, dark);
    QFETCH(QString, role);
    QFETCH(QString, argb);
    QFETCH(double, tone);
    const std::optional<Role> r = roleByName(role);
    // Has to come before *r is read below; on failure it leaves the function.
    QVERIFY2(r.has_value(), qPrintable(role));
    const Scheme scheme = tonalSpotScheme(seed, dark);
    QCOMPARE(hex(scheme[*r]), argb);
    // The exact colour alone could hide a small drift in tone, because channels are rounded to
    // eight bits. Seventeen significant digits are enough to tell any two doubles apart in the
    // message.
    QVERIFY2(std::abs(scheme.tone(*r) - tone) < kTolerance,
             qPrintable(QString::number(scheme.tone(*r), 'g', 17)));
}

void TestMd3Scheme::paletteTones_data() {
    QTest::addColumn<Argb>("seed");
    QTest::addColumn<QString>("palette");
    QTest::addColumn<int>("tone");
    QTest::addColumn<QString>("argb");
    for (const QJsonValue& s : std::as_const(m_seeds)) {
        const QJsonObject o = s.toObject();
        const QJsonObject palettes = o.value("palettes").toObject();
        for (auto p = palettes.begin(); p != palettes.end(); ++p) {
            // A palette without one of these groups yields an empty object and simply adds no rows
            // for it.
            for (const char* group : {"tones", "extraTones"}) {
                const QJsonObject tones = p.value().toObject().value(group).toObject();
                for (auto t = tones.begin(); t != tones.end(); ++t) {
                    // JSON keys are text, so the tone is parsed from the key: "40" gives tone 40
                    // and a row name ending in T40.
                    QTest::addRow("%s %s T%s", qPrintable(o.value("seed").toString()),
                                  qPrintable(p.key()), qPrintable(t.key()))
                        << parseArgb(o.value("seed")) << p.key() << t.key().toInt()
                        << hex(parseArgb(t.value()));
                }
            }
        }
    }
}

void TestMd3Scheme::paletteTones() {
    QFETCH(Argb, seed);
    QFETCH(QString, palette);
    QFETCH(int, tone);
    QFETCH(QString, argb);
    const Palettes palettes = tonalSpotPalettes(seed);
    // paletteByName returns a reference into the local palettes, which stays alive until the
    // function ends.
    QCOMPARE(hex(paletteByName(palettes, palette).tone(tone)), argb);
}

void TestMd3Scheme::paletteKeyColors_data() {
    QTest::addColumn<Argb>("seed");
    QTest::addColumn<QString>("palette");
    QTest::addColumn<double>("hue");
    QTest::addColumn<double>("chroma");
    QTest::addColumn<QString>("keyArgb");
    QTest::addColumn<double>("keyTone");
    for (const QJsonValue& s : std::as_const(m_seeds)) {
        const QJsonObject o = s.toObject();
        const QJsonObject palettes = o.value("palettes").toObject();
        for (auto p = palettes.begin(); p != palettes.end(); ++p) {
            const QJsonObject pal = p.value().toObject();
            const QJsonObject key = pal.value("keyColor").toObject();
            QTest::addRow("%s %s", qPrintable(o.value("seed").toString()), qPrintable(p.key()))
                << parseArgb(o.value("seed")) << p.key() << pal.value("hue").toDouble()
                << pal.value("chroma").toDouble() << hex(parseArgb(key.value("argb")))
                << key.value("tone").toDouble();
        }
    }
}

void TestMd3Scheme::paletteKeyColors() {
    QFETCH(Argb, seed);
    QFETCH(QString, palette);
    QFETCH(double, hue);
    QFETCH(double, chroma);
    QFETCH(QString, keyArgb);
    QFETCH(double, keyTone);
    // A copy: the palettes are a temporary that ends with this statement.
    const TonalPalette p = paletteByName(tonalSpotPalettes(seed), palette);
    QVERIFY(std::abs(p.hue() - hue) < kTolerance);
    // On doubles QCOMPARE is relative, about one part in 10^12, so for chromas below 1000 this is
    // stricter than kTolerance.
    QCOMPARE(p.chroma(), chroma);
    QCOMPARE(hex(p.keyColor().argb()), keyArgb);
    QVERIFY(std::abs(p.keyColor().tone() - keyTone) < kTolerance);
}

// Goes the opposite way to roles(): it starts from the code's roles and looks their names up in
// the light map, so a role added to the code without reference data fails here.
void TestMd3Scheme::fixtureCoversEveryRole() {
    for (const QJsonValue& s : std::as_const(m_seeds)) {
        const QJsonObject light = s.toObject().value("light").toObject();
        for (std::size_t i = 0; i < kRoleCount; ++i) {
            const std::string_view name = roleName(Role(i));
            QVERIFY2(light.contains(QLatin1String(name.data(), qsizetype(name.size()))),
                     name.data());
        }
    }
}

void TestMd3Scheme::contrastLevelsStayInRange() {
    // Off the standard level the contrast rules move tones; none may leave 0..100.
    for (const double level : {-1.0, -0.5, 0.5, 1.0}) {
        for (const bool dark : {false, true}) {
            const Scheme scheme = tonalSpotScheme(0xFF1A73E8, dark, level);
            for (std::size_t i = 0; i < kRoleCount; ++i) {
                // A NaN tone fails as well, since both comparisons are false for it.
                QVERIFY(scheme.tones[i] >= 0.0 && scheme.tones[i] <= 100.0);
            }
        }
    }
}

QTEST_APPLESS_MAIN(TestMd3Scheme)
#include "tst_md3_scheme.moc"
