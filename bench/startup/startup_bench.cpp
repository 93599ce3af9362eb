// Start-up of the client against the bare Qt Quick window it is measured by: the
// time from process start to the first frame of the main view, and the resident
// memory once it has settled. Run by hand: build/bin/startup_bench [runs], 3 runs
// unless told otherwise.
#include "launch_measure.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <vector>

using namespace pelora::bench;

namespace {

Measurement median(std::vector<Measurement> samples) {
    const auto middle = [&](auto member) {
        std::vector<double> values;
        for (const Measurement& sample : samples)
            values.push_back(sample.*member);
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return {middle(&Measurement::firstFrameMs), middle(&Measurement::settledRssMb)};
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 3;

    QTemporaryDir serviceData;
    LocalService service(serviceData.path());

    // The first launch downloads the GeoIP database into its home; the measured
    // ones start from that home, as a user's second start does.
    QTemporaryDir home;
    const Launch client = clientLaunch(service.baseUrl(), home.path());
    measure(client);

    std::vector<Measurement> clientRuns;
    std::vector<Measurement> bareRuns;
    for (int i = 0; i < runs; ++i) {
        clientRuns.push_back(measure(client));
        bareRuns.push_back(measure(bareWindowLaunch(home.path())));
    }
    const Measurement pelora = median(clientRuns);
    const Measurement bare = median(bareRuns);

    out << QStringLiteral("median of %1 runs, offscreen\n").arg(runs);
    out << QStringLiteral("%1 %2 %3\n").arg("", -12).arg("first frame", 12).arg("settled RSS", 12);
    const auto row = [&](const QString& name, const Measurement& m) {
        out << QStringLiteral("%1 %2 %3\n")
                   .arg(name, -12)
                   .arg(QStringLiteral("%1 ms").arg(m.firstFrameMs, 0, 'f', 0), 12)
                   .arg(QStringLiteral("%1 MB").arg(m.settledRssMb, 0, 'f', 1), 12);
    };
    row(QStringLiteral("pelora"), pelora);
    row(QStringLiteral("bare window"), bare);
    out << QStringLiteral("%1 %2 %3\n")
               .arg(QStringLiteral("ratio"), -12)
               .arg(QStringLiteral("%1x").arg(pelora.firstFrameMs / bare.firstFrameMs, 0, 'f', 2),
                    12)
               .arg(QStringLiteral("%1x").arg(pelora.settledRssMb / bare.settledRssMb, 0, 'f', 2),
                    12);
    return 0;
}
