// The yardstick for bench_ui_app: a plain 440 x 850 Qt Quick window with one rectangle and a bar
// that changes once a second, started and measured the same way. Prints "key=value" lines (see
// ui_probe.h).
#include "bench/ui/ui_probe.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

int main(int argc, char* argv[]) {
    QElapsedTimer sinceMain;
    sinceMain.start();
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    kestrim::bench::UiProbe probe(sinceMain,
                                  kestrim::bench::UiProbe::parseOptions(application.arguments()));

    QQmlApplicationEngine engine;
    engine.loadData(R"(
        import QtQuick
        Window {
            width: 440
            height: 850
            visible: true
            color: "#fdfbff"
            Rectangle {
                anchors.fill: parent; anchors.margins: 16; radius: 12; color: "#dfe2eb"
                // Redrawn once a second, as the app's countdowns are.
                Rectangle { id: bar; width: parent.width; height: 3; color: "#1a73e8" }
                Timer {
                    interval: 1000; repeat: true; running: true
                    onTriggered: bar.width = bar.width > 30 ? bar.width - 10 : bar.parent.width
                }
            }
        }
    )");
    if (engine.rootObjects().isEmpty())
        return 1;
    probe.attach(qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst()));
    probe.markExecStart();
    return QGuiApplication::exec();
}
