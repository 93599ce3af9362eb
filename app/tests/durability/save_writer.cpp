// Saves cfm.json, config.yaml and user.dat through the client's own code, over
// and over with a new generation each round, until it is killed.
// Usage: pelora-save-writer HOME FIRST_GENERATION
#include "bean/config.h"
#include "bean/vortan_for_me_config.h"
#include "pages/user/saved_session.h"
#include "saved_generation.h"
#include "utils/constants.h"

#include <QCoreApplication>
#include <cstdio>

using namespace pelora;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool ok = false;
    const qint64 first = args.size() == 3 ? args[2].toLongLong(&ok) : 0;
    if (!ok) {
        std::fprintf(stderr, "usage: pelora-save-writer HOME FIRST_GENERATION\n");
        return 2;
    }
    Constants::homeDir.set(args[1]);
    for (qint64 n = first;; ++n) {
        test::cfmOfGeneration(n).saveFile();
        test::configOfGeneration(n).saveFile();
        const auto session = test::sessionOfGeneration(n);
        SavedSession::write(session.token, session.uid, session.sublink, session.expireIn);
        if (n == first) {
            std::puts("saving");
            std::fflush(stdout);
        }
    }
}
