#include "HistoryImportMain.h"
#include "QaldrenUpdate.h"

#include <QCoreApplication>

#include <cstring>

// The one application object.
static QaldrenUpdateApp theApp;

int main(int argc, char** argv)
{
    // Run once by the package as root, with no window: an older version's
    // history into the shop PC's one record.
    if (argc >= 2 && std::strcmp(argv[1], "--import-history") == 0) {
        QCoreApplication app(argc, argv);
        return importHistoryMain("QaldrenUpdate", app.arguments().mid(2));
    }
    return theApp.Run(argc, argv);
}
