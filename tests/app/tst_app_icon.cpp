// The window's icon comes from the program's own resources and is really drawn.
#include "app/app_icon.h"

#include <QImage>
#include <QPixmap>
#include <QTest>

class TestAppIcon : public QObject {
    Q_OBJECT
private slots:
    void iconIsDrawnFromTheResources_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("16 px") << 16;
        QTest::newRow("64 px") << 64;
        QTest::newRow("256 px") << 256;
    }

    void iconIsDrawnFromTheResources() {
        QFETCH(int, size);
        const QIcon icon = kestrim::applicationIcon();
        QVERIFY(!icon.isNull());
        const QImage image = icon.pixmap(QSize(size, size)).toImage();
        QCOMPARE(image.size(), QSize(size, size));
        // The margin around the tile is clear; the tile's top is the word mark's blue, and the
        // keyhole in its middle white.
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
        const QColor tile = image.pixelColor(size / 2, size * 30 / 256);
        QCOMPARE(tile.alpha(), 255);
        QVERIFY2(tile.blue() > 150 && tile.red() < 80, qPrintable(tile.name()));
        const QColor keyhole = image.pixelColor(size / 2, size * 112 / 256);
        QVERIFY2(keyhole.red() > 200 && keyhole.green() > 200, qPrintable(keyhole.name()));
    }
};

QTEST_MAIN(TestAppIcon)
#include "tst_app_icon.moc"
