#include "source/mmdb_download.h"

#include "core_control.h"
#include "platform/notices.h"
#include "source/app_config.h"
#include "utils/constants.h"
#include "utils/detached_task.h"
#include "utils/failure.h"

#include <QUrl>

namespace pelora {

namespace {
QString mmdbPath() {
    return Constants::homeDir.get() + QStringLiteral("/Country.mmdb");
}
} // namespace

MmdbDownload::MmdbDownload(AppConfig& appConfig, Request& request, Notices& notices,
                           QObject* parent)
    : QObject(parent), _appConfig(appConfig), _request(request), _notices(notices) {}

QCoro::Task<bool> MmdbDownload::usable() {
    const QString path = mmdbPath();
    const bool result = co_await CoreControl::verifyMMDB(path);
    co_return result;
}

QCoro::Task<void> MmdbDownload::fetch(Request::Progress onProgress) {
    // Named, not temporaries in the awaited call: GCC 12 destroys such temporaries
    // twice, which released a guarded pointer one time too many.
    const QString path = mmdbPath();
    const QUrl url(_appConfig.mmdbUrl());
    co_await _request.downFile(path, url, std::move(onProgress));
}

void MmdbDownload::screenOpened() {
    ++_visit;
    _progress = 0;
    emit progressChanged();
}

void MmdbDownload::downloadMMDB() {
    if (_progress >= 1) {
        _notices.show(QStringLiteral("已下载完成，请重启应用以启用新的MMDB"));
        return;
    }
    // A download without a size keeps its fraction at 0, so the running flag,
    // not the fraction alone, tells that one is under way.
    if (_running || (_progress > 0 && _progress < 1)) {
        _notices.show(QStringLiteral("下载中，请稍等"));
        return;
    }
    startDetached(refresh(), QStringLiteral("GeoIP download"));
}

QCoro::Task<void> MmdbDownload::refresh() {
    // The stores outlive this object, but a download still under way when the
    // program ends must not come back to it.
    const SelfGuard self(this);
    const int visit = _visit;
    _running = true;
    _runningVisit = visit;
    setProgress(0);
    emit progressChanged();
    const Request::Progress onProgress = [self, visit](qint64 received, qint64 total) {
        if (!self.gone() && total > 0 && self->_visit == visit)
            self->setProgress(double(received) / double(total));
    };
    QString failure;
    try {
        co_await fetch(onProgress);
    } catch (const std::exception& error) {
        failure = describeFailure(error);
    }
    if (self.gone())
        co_return;
    _running = false;
    const bool seen = _visit == visit;
    if (failure.isEmpty()) {
        if (seen)
            setProgress(1);
        _notices.show(QStringLiteral("下载完成，请重启应用以启用新的MMDB"));
    } else {
        if (seen)
            setProgress(-1);
        _notices.show(failure);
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
