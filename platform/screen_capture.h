#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

namespace kestrim {

// Pictures of the whole desktop, to find a QR code shown anywhere on it (a website's code in the
// browser beside the app). Where the window system lets a program read the screen (X11,
// Windows), each screen is grabbed; on Wayland, which does not, the desktop portal's Screenshot
// interface takes the picture without asking (interactive=false) and hands back a file.
class ScreenCapture : public QObject {
    Q_OBJECT

public:
    enum class Method {
        Screens, // QScreen::grabWindow(0) of every screen
        Portal,  // org.freedesktop.portal.Screenshot over the session bus
    };

    explicit ScreenCapture(QObject* parent = nullptr);
    ~ScreenCapture() override;

    // Portal under Wayland, the screens elsewhere.
    static Method defaultMethod();
    Method method() const { return m_method; }
    void setMethod(Method method) { m_method = method; }

    // How long the portal may take to answer before the capture counts as failed.
    static constexpr int kPortalTimeoutMs = 30000;

    // Starts a capture; finished() follows exactly once, never from inside this call. A call
    // while one runs is ignored (its finished() answers both).
    void capture();
    bool busy() const { return m_busy; }

signals:
    // The pictures taken, one per screen (one in all through the portal); empty when nothing
    // could be captured, and then `problem` says why (for the log, not for the user).
    void finished(const QList<QImage>& pictures, const QString& problem);

private slots:
    void portalResponse(uint response, const QVariantMap& results);

private:
    void captureScreens();
    void capturePortal();
    void finish(const QList<QImage>& pictures, const QString& problem);

    Method m_method;
    bool m_busy = false;
    QString m_requestPath;
    QTimer m_timeout;
};

} // namespace kestrim
