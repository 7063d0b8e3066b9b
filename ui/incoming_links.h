#pragma once

#include <QObject>
#include <QStringList>

namespace kestrim {

// Account links handed to the app from outside: its own command line, a later start (which
// passes them on to the running app and ends) or the browser through the desktop's otpauth
// handler. They wait here until the home screen is shown, behind the unlock gate, and takes them.
class IncomingLinks : public QObject {
    Q_OBJECT

public:
    static IncomingLinks& instance();

    // The arguments that are account links (otpauth:// or otpauth-migration://), in order.
    static QStringList linksIn(const QStringList& arguments);

    // Keeps the links (each once) until take(); says arrived() when there are new ones.
    void add(const QStringList& links);
    QStringList take();
    bool isEmpty() const { return m_links.isEmpty(); }

    // More than this many waiting links are not kept (a link is opened one by one).
    static constexpr int kMaxWaiting = 16;

signals:
    void arrived();

private:
    QStringList m_links;
};

} // namespace kestrim
