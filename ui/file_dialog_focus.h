#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace kestrim {

// Gives Qt's own file dialog (the one Qt Quick shows where the desktop offers none) the keyboard
// focus when it opens: by itself it opens without it, and keys then reach the window underneath.
// A desktop's own file dialog is a window of its own and takes the focus as any window does.
//   FileDialog { id: dialog } FileDialogFocus { dialog: dialog }
class FileDialogFocus : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* dialog READ dialog WRITE setDialog NOTIFY dialogChanged)

public:
    using QObject::QObject;

    QObject* dialog() const { return m_dialog; }
    void setDialog(QObject* dialog);

signals:
    void dialogChanged();

private slots:
    void onVisibleChanged();

private:
    void focusOwnDialog();

    QPointer<QObject> m_dialog;
};

} // namespace kestrim
