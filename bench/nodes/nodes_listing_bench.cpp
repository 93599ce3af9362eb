// The nodes screen with one group of 10 000 nodes, from the real core: the time
// to read the listing, to order a group's rows in each of the three orders, and
// from the listing's arrival in the store to the first frame that shows the list.
// Usage: nodes_listing_bench [nodes (10000)] — best shown under xvfb-run.
#include "app_module.h"
#include "app_widget.h"
#include "core_fixture.h"
#include "free_port.h"
#include "pages/proxys/proxys_controller.h"
#include "pages/proxys/proxys_model.h"
#include "pages/proxys/proxys_module.h"
#include "platform/system_proxy_linux.h"
#include "profile_loading.h"
#include "run_task.h"
#include "temp_home.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRandomGenerator>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace pelora;

namespace {

constexpr int rounds = 5;

template <typename F> double medianMilliseconds(F&& work) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const qint64 start = bench::nowNanoseconds();
        work();
        times.push_back(bench::millisecondsSince(start));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

QString profileOf(int count) {
    const quint16 deadPort = test::freeLocalPort();
    QString yaml = QStringLiteral("proxies:\n");
    QStringList names;
    for (int i = 0; i < count; ++i) {
        names << QStringLiteral("节点 %1").arg(i, 5, 10, QChar(u'0'));
        yaml += QStringLiteral("  - {name: \"%1\", type: socks5, server: 127.0.0.1, port: %2}\n")
                    .arg(names.last())
                    .arg(deadPort);
    }
    // Shuffled, so that the name order has work to do.
    std::shuffle(names.begin(), names.end(), *QRandomGenerator::global());
    return yaml +
           QStringLiteral("proxy-groups:\n  - {name: all, type: select, proxies: [\"%1\"]}\n")
               .arg(names.join(QStringLiteral("\", \"")));
}

// The store as after a delay test: most nodes measured, some failed, some untested.
void giveDelays(ProxysModel& model) {
    std::map<QString, ProxyEntry> entries = model.proxiesMap();
    for (auto& [name, entry] : entries) {
        auto* node = std::get_if<Proxy>(&entry);
        const quint32 roll = QRandomGenerator::global()->bounded(100u);
        if (!node || roll < 10)
            continue;
        const qint64 delay = roll < 20 ? 0 : qint64(QRandomGenerator::global()->bounded(5, 900));
        node->history =
            std::vector<History>{History{QStringLiteral("2026-01-01T00:00:00Z"), delay}};
    }
    ProxysModelChanges changes;
    changes.proxiesMap = std::move(entries);
    model.setState(changes);
}

QQuickItem* findItem(QQuickItem* item, const QString& name) {
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    // Frames drawn on this thread, in order, so the first one after the listing
    // is the first to show it.
    qputenv("QSG_RENDER_LOOP", "basic");
    QGuiApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    test::TempHome home;
    test::startCore(home.appHome());
    applyAppearance();

    QQuickView view;
    prepareEngine(*view.engine());
    AppModule module(std::make_unique<LinuxSystemProxy>(QString(), QString()));
    module.attachTo(*view.engine());
    // The screen is shown, still without groups, before the profile arrives.
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(900, 650);
    view.setSource(QUrl(QStringLiteral("qrc:/Pelora/pages/proxys/ProxysPage.qml")));
    if (view.status() != QQuickView::Ready) {
        std::fprintf(stderr, "the nodes screen did not load\n");
        return 1;
    }
    view.show();
    {
        QEventLoop shown;
        QObject::connect(&view, &QQuickWindow::frameSwapped, &shown, &QEventLoop::quit);
        QTimer::singleShot(30000, &shown, &QEventLoop::quit);
        shown.exec();
    }

    bench::loadProfile(module.request(), home.appHome(), profileOf(count));

    const double read = medianMilliseconds([&] { test::runTask(module.request().getProxies()); });
    ProxysModel model;
    ProxysController controller(module.request(), module.appConfig(), module.coreConfig(), model);
    const double reload = medianMilliseconds([&] { test::runTask(controller.getProxies()); });
    giveDelays(model);
    const Group group = model.groups().front();
    std::printf("%d nodes: listing read %.1f ms; reload into the store with rows %.1f ms\n", count,
                read, reload);
    const char* orders[] = {"默认", "名称", "延迟"};
    for (int order = 0; order < 3; ++order) {
        controller.sort(SortType(order));
        const double ordering = medianMilliseconds([&] { (void)controller.getShowList(group); });
        std::printf("getShowList, order %s: %.1f ms\n", orders[order], ordering);
    }

    // The screen: from the listing's arrival in the module's store to the first
    // frame after it, which must already hold the list.
    qint64 arrived = 0;
    double firstFrame = -1;
    int rowsShown = 0;
    double rowsReady = -1;
    QObject::connect(module.proxysModule().model(), &ProxysModel::groupsChanged, &view,
                     [&] { arrived = bench::nowNanoseconds(); });
    // Connected after the page's controller, so this runs once its rows are built.
    QObject::connect(module.proxysModule().model(), &ProxysModel::stateChanged, &view,
                     [&] { rowsReady = bench::millisecondsSince(arrived); });
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
        if (arrived == 0 || firstFrame >= 0)
            return;
        firstFrame = bench::millisecondsSince(arrived);
        const QQuickItem* list = findItem(view.rootObject(), QStringLiteral("rows:all"));
        rowsShown = list ? list->property("count").toInt() : 0;
        QTimer::singleShot(0, &app, &QCoreApplication::quit);
    });
    QObject* pageController = view.rootObject()->property("controller").value<QObject*>();
    QMetaObject::invokeMethod(pageController, "load");
    QTimer::singleShot(60000, &app, &QCoreApplication::quit);
    app.exec();
    std::printf("after the listing arrived: store and rows ready in %.1f ms, first frame of the "
                "list in %.1f ms (%d rows in the list)\n",
                rowsReady, firstFrame, rowsShown);
    return firstFrame >= 0 && rowsShown == count ? 0 : 1;
}
