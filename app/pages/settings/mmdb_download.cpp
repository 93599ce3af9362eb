#include "pages/settings/mmdb_download.h"

#include "platform/notices.h"
#include "source/app_config.h"
#include "source/request.h"
#include "utils/constants.h"
#include "utils/detached_task.h"

#include <QUrl>

namespace pelora {

MmdbDownload::MmdbDownload(AppConfig& appConfig, Request& request, Notices& notices,
                           QObject* parent)
    : QObject(parent), _appConfig(&appConfig), _request(&request), _notices(&notices) {}

void MmdbDownload::downloadMMDB() {
    if (_progress >= 1) {
        _notices->show(QStringLiteral("已下载完成，请重启应用以启用新的MMDB"));
        return;
    }
    // A download without a size keeps its fraction at 0, so the running flag,
    // not the fraction alone, tells that one is under way.
    if (_running || (_progress > 0 && _progress < 1)) {
        _notices->show(QStringLiteral("下载中，请稍等"));
        return;
    }
    startDetached(download(), QStringLiteral("GeoIP download"));
}

QCoro::Task<void> MmdbDownload::download() {
    if (!_appConfig || !_request)
        co_return;
    QPointer<MmdbDownload> self(this);
    _running = true;
    setProgress(0);
    emit progressChanged();
    // Named, not temporaries in the awaited call: GCC 12 destroys such temporaries
    // twice, which released this object's guarded pointer one time too many.
    const QString path = Constants::homeDir.get() + QStringLiteral("/Country.mmdb");
    const QUrl url(_appConfig->mmdbUrl());
    const Request::Progress onProgress = [self](qint64 received, qint64 total) {
        if (self && total > 0)
            self->setProgress(double(received) / double(total));
    };
    QString failure;
    try {
        co_await _request->downFile(path, url, onProgress);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self || !_notices)
        co_return;
    _running = false;
    if (failure.isEmpty()) {
        setProgress(1);
        _notices->show(QStringLiteral("下载完成，请重启应用以启用新的MMDB"));
    } else {
        setProgress(-1);
        _notices->show(failure);
    }
    emit progressChanged();
}

void MmdbDownload::setProgress(double progress) {
    if (_progress == progress)
        return;
    _progress = progress;
    emit progressChanged();
}

} // namespace pelora
