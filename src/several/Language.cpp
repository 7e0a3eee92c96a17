#include "Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool installOperatorLanguage()
{
    static bool installed = false;
    static bool found = false;
    if (installed || !QCoreApplication::instance())
        return found;
    installed = true;
    const QLocale locale;
    auto* ours = new QTranslator(QCoreApplication::instance());
    // The texts are written in English; English's own file holds only their
    // plural forms ("1 register", "2 registers"), for every other locale.
    if (ours->load(locale, QStringLiteral("qaldren"), QStringLiteral("_"), QStringLiteral(":/i18n"))
        || ours->load(QStringLiteral("qaldren_en"), QStringLiteral(":/i18n"))) {
        QCoreApplication::installTranslator(ours);
        found = !ours->language().startsWith(QLatin1String("en"));
    } else {
        delete ours;
    }
    // Qt's own, built in beside ours; the system's copy where the build had none.
    auto* qt = new QTranslator(QCoreApplication::instance());
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), QStringLiteral(":/i18n"))
        || qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
    return found;
}
