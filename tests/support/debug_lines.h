#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <algorithm>

namespace testsupport {

// The debug lines of the cloud module (category "kestrim.cloud") logged while this lives, passed
// on to the test's own handler as well.
class DebugLines {
public:
    DebugLines() {
        s_lines.clear();
        s_previous = qInstallMessageHandler(&DebugLines::handle);
    }
    ~DebugLines() { qInstallMessageHandler(s_previous); }
    DebugLines(const DebugLines&) = delete;
    DebugLines& operator=(const DebugLines&) = delete;

    bool contains(const QString& prefix) const {
        return std::any_of(s_lines.begin(), s_lines.end(),
                           [&](const QString& line) { return line.startsWith(prefix); });
    }
    int count() const { return int(s_lines.size()); }
    QString all() const { return s_lines.join(u'\n'); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtDebugMsg && QByteArrayView(context.category) == "kestrim.cloud")
            s_lines << text;
        s_previous(type, context, text);
    }
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};

} // namespace testsupport
