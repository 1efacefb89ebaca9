// The default way the updater opens the download page: the desktop's browser,
// asked on the GUI thread (the check runs on a thread of its own).
#include "app/update/download_page.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QThread>
#include <QUrl>

namespace brenvik {

bool open_in_browser(const std::string& url) {
    auto* app = QCoreApplication::instance();
    if (!app) {
        return false;
    }
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    if (!address.isValid() || address.scheme() != "https") {
        return false;
    }
    if (QThread::currentThread() == app->thread()) {
        return QDesktopServices::openUrl(address);
    }
    bool opened = false;
    QMetaObject::invokeMethod(
        app, [&] { opened = QDesktopServices::openUrl(address); }, Qt::BlockingQueuedConnection);
    return opened;
}

}  // namespace brenvik
